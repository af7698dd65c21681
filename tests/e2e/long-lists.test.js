// Lists of 2,500 rows, the most a machine can show: the logs (the 2,000 saved copies the history
// returns and the 500 notifications Windows retains) and a Windows group with 2,500 senders. Names
// and titles mix CJK and emoji, drawn with the system's fallback fonts and so a few pixels taller
// than a Latin line, and long texts that wrap. These tests hold the page to what a screen reader
// and a pointer user meet far down such lists: every row is in the accessibility tree, the drawer
// returns to the same rows at the same offset, and a change or an inventory check leaves the
// focused control where it was, with its row in place.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';

import { closePageServer, eventually, feedbackIs, openGroup, text, withApp } from './harness.js';

after(closePageServer);

const SETTINGS_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings';
const ROWS = 2500;
const SAVED = 2000;
const TEAMS = 'MSTeams_8wekyb3d8bbwe!MSTeams';
// A text long enough to take two lines or more in a row.
const LONG_TEXT = 'Quarterly planning review for the regional offices has moved to the large meeting room on the'
  + ' third floor, and the agenda now also covers the remote teams';
// Texts that no Latin font draws: the fallback fonts make their lines taller.
const CJK = '東京会議室の予約';
const EMOJI = '🎉📅✅';

// Sender n's name: numbered so the sorted list keeps them in order, every 23rd with CJK, every
// 29th with emoji and every 97th long enough to wrap, all through the list.
function senderName(n) {
  const base = `Contoso Sender ${String(n).padStart(4, '0')}`;
  if (n % 97 === 5) return `${base} ${LONG_TEXT}`;
  if (n % 23 === 3) return `${base} ${CJK}`;
  if (n % 29 === 7) return `${base} ${EMOJI}`;
  return base;
}

// 2,000 saved copies (newest first, one a minute) and 500 retained toasts older than all of them;
// the saved titles mix CJK, emoji and long texts in the same way.
async function fillLogs(machine) {
  await machine.clearToasts();
  const folder = path.join(machine.local, 'Quillmere');
  fs.mkdirSync(folder, { recursive: true });
  const now = Date.now();
  const title = `CASE WHEN i % 97 = 1 THEN '${LONG_TEXT}' WHEN i % 23 = 3 THEN '${CJK} ' || i`
    + ` WHEN i % 29 = 7 THEN '${EMOJI} ' || i ELSE 'Update ' || i END`;
  const entry = `json_object('id', 'saved-' || i, 'sourceId', '${TEAMS}', 'timestamp', ${now} - i * 60000,`
    + ` 'title', ${title}, 'body', 'Message ' || i, 'origin', 'recorded', 'profile', NULL)`;
  await machine.sqlite(path.join(folder, 'history.sqlite'),
    'CREATE TABLE IF NOT EXISTS history (id TEXT PRIMARY KEY, timestamp INTEGER NOT NULL, data TEXT NOT NULL);'
    + ` WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${SAVED - 1})`
    + ` INSERT INTO history SELECT 'saved-' || i, ${now} - i * 60000, ${entry} FROM n;`);
  const filetime = (msAgo) => `(${now} - ${msAgo} + 11644473600000) * 10000`;
  await machine.sqlite(path.join(machine.local, 'Microsoft/Windows/Notifications/wpndatabase.db'),
    ` WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${ROWS - SAVED - 1})`
    + ' INSERT INTO Notification (Id, HandlerId, Type, Payload, Tag, ArrivalTime, ExpiryTime, PayloadType)'
    + ` SELECT 20000 + i, h.RecordId, 'toast', CAST('<toast><visual><binding template="ToastGeneric"><text>Retained '`
    + ` || i || '</text><text>Body</text></binding></visual></toast>' AS BLOB), 20000 + i,`
    + ` ${filetime(`(${SAVED} + i) * 60000`)}, ${filetime(`(${SAVED} + i) * 60000 - 3 * 86400000`)}, 'Xml'`
    + ` FROM n, NotificationHandler h WHERE h.PrimaryId = '${TEAMS}';`);
}

function fillSenders(machine) {
  machine.editStandin((state) => {
    for (let n = 0; n < ROWS; n += 1) {
      const id = `Contoso.Sender${n}_8wekyb3d8bbwe!App`;
      state.registry[`${SETTINGS_KEY}\\${id}`] = { Enabled: 1 };
      state.startApps.push({ AppID: id, Name: senderName(n) });
    }
  });
}

// The accessibility tree as a screen reader gets it, through the DevTools protocol: the nodes of
// a role under the element the selector finds (not ignored), or those with an accessible name.
async function accessible(page, query) {
  const session = await page.context().newCDPSession(page);
  try {
    const { result } = await session.send('Runtime.evaluate', {
      expression: `document.querySelector(${JSON.stringify(query.within ?? 'body')})`,
    });
    const { nodes } = await session.send('Accessibility.queryAXTree', {
      objectId: result.objectId,
      ...(query.role ? { role: query.role } : {}),
      ...(query.name ? { accessibleName: query.name } : {}),
    });
    return nodes.filter((node) => !node.ignored);
  } finally {
    await session.detach();
  }
}

// The window's offset, and where the element with that attribute value stands in the window.
function place(page, attribute, value) {
  return page.evaluate(([name, wanted]) => {
    const element = [...document.querySelectorAll(`#content [${name}]`)].find((el) => el.getAttribute(name) === wanted);
    return { scrollY: window.scrollY, top: element?.getBoundingClientRect().top ?? null };
  }, [attribute, value]);
}

// The attribute value of the row control standing across the middle of the window.
function controlInMiddle(page, selector, attribute) {
  return page.evaluate(([css, name]) => {
    const middle = window.innerHeight / 2;
    const found = [...document.querySelectorAll(css)].find((el) => {
      const box = el.getBoundingClientRect();
      return box.top > middle - 150 && box.top < middle;
    });
    return found.getAttribute(name);
  }, [selector, attribute]);
}

const frames = (page) => page.evaluate(() => new Promise((resolve) => {
  requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
}));

const activeAttribute = (page, name) => page.evaluate((attribute) => document.activeElement?.getAttribute(attribute), name);

// Whether the contents of the list's last row are drawn: not skipped as off screen.
const lastRowDrawn = (page, selector) => page.evaluate((css) =>
  [...document.querySelectorAll(css)].at(-1).firstElementChild.checkVisibility({ contentVisibilityAuto: true }), selector);

// The log rows a screen reader can read: a row whose contents are left out of the tree is still a
// button there, but one without a name.
const readableLogRows = async (page) =>
  (await accessible(page, { within: '.logs-layout', role: 'button' })).filter((node) => node.name?.value).length;

describe('lists of 2,500 rows', () => {
  test('every log row reaches the accessibility tree; the drawer returns to the same rows at the same offset, and a redraw leaves them in place', () =>
    withApp({ storage: { 'quillmere.recording': 'false' }, prepareAsync: fillLogs }, async (app) => {
      const { page } = app;
      await page.locator('#nav-logs').click();
      await eventually(async () => assert.equal(await text(page.locator('.list-label span').first()), `${ROWS} notifications`));
      await app.settled();
      await frames(page);
      assert.equal(await lastRowDrawn(page, '.log-row'), true, 'a row far below the window is drawn');
      assert.equal(await readableLogRows(page), ROWS, 'every log row is in the accessibility tree with its text');
      assert.equal((await accessible(page, { name: 'Update 1700', role: 'StaticText' })).length, 1,
        'the title of a row far down is found by its text');

      // Far down, as a scroll bar drag goes.
      await page.evaluate(() => window.scrollTo(0, 90_000));
      await frames(page);
      const id = await controlInMiddle(page, '.log-row', 'data-log');
      const before = await place(page, 'data-log', id);
      assert.equal(before.scrollY, 90_000);

      await page.locator(`.log-row[data-log="${id}"]`).click();
      const drawer = page.locator('#notification-drawer');
      await drawer.waitFor({ state: 'visible' });
      assert.deepEqual(await place(page, 'data-log', id), before, 'the list behind the drawer stays still');
      await page.keyboard.press('Escape');
      await drawer.waitFor({ state: 'hidden' });
      assert.equal(await activeAttribute(page, 'data-log'), id, 'the focus is back on the row that was opened');
      await frames(page);
      assert.deepEqual(await place(page, 'data-log', id), before, 'the same rows at the same offset');

      // An inventory check redraws the screen down there: the row keeps its place and the focus.
      await page.evaluate(() => document.getElementById('refresh').click());
      await app.settled();
      await frames(page);
      assert.equal(await activeAttribute(page, 'data-log'), id);
      assert.deepEqual(await place(page, 'data-log', id), before);

      // A search redraw back at the top still draws and exposes every row it keeps.
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.locator('#search').fill('Update');
      await frames(page);
      const kept = await page.locator('.log-row').count();
      assert.ok(kept > 1500 && kept < SAVED, `${kept} rows match`);
      assert.equal(await lastRowDrawn(page, '.log-row'), true);
      assert.equal(await readableLogRows(page), kept);
    }));

  test('every switch of the Windows group reaches the accessibility tree, and a change deep in the list keeps its switch in place and focused', () =>
    withApp({ prepare: fillSenders }, async (app) => {
      const { page } = app;
      await openGroup(page, 'Windows notifications');
      await eventually(async () => assert.ok(await page.locator('.sender-row').count() > ROWS));
      await frames(page);
      assert.equal(await lastRowDrawn(page, '.sender-row'), true, 'a row far below the window is drawn');

      // Far down, past many taller rows, as a scroll bar drag goes; then Space on a switch there.
      await page.evaluate(() => window.scrollTo(0, 150_000));
      await frames(page);
      const id = await controlInMiddle(page, '.switch[data-sender]', 'data-sender');
      const n = Number(id.match(/\d+/)[0]);
      const before = await place(page, 'data-sender', id);
      assert.equal(before.scrollY, 150_000);
      await page.locator(`.switch[data-sender="${id}"]`).focus();
      await page.keyboard.press('Space');
      await feedbackIs(page, `${senderName(n)}: suppression applied. Setting verified.`);
      await app.settled();
      await frames(page);

      assert.equal(await activeAttribute(page, 'data-sender'), id, 'the focus is back on the same switch');
      assert.equal(await page.locator(`.switch[data-sender="${id}"]`).getAttribute('aria-checked'), 'false');
      const now = await place(page, 'data-sender', id);
      // The feedback line that appeared above moved the page down and the window with it.
      assert.ok(Math.abs(now.top - before.top) <= 1, `the switch stands at ${now.top}px, as it stood at ${before.top}px`);

      // Asked for last: with the tree built, Chromium 156's renderer has been seen to die now and then
      // while a redraw replaces thousands of rows.
      const switches = await page.locator('.switch[data-sender]').count();
      assert.equal((await accessible(page, { within: '.group-list', role: 'switch' })).length, switches,
        'every sender switch is in the accessibility tree');
      for (const n of [1500, 2404, 2499]) {
        assert.equal((await accessible(page, { name: `Allow notifications from ${senderName(n)}`, role: 'switch' })).length, 1,
          `the switch of ${senderName(n)} is found by its name`);
      }
    }));
});
