// Lists of 2,500 rows, the most a machine can show: the logs (the 2,000 saved copies the history
// returns and the 500 notifications Windows retains) and a Windows group with 2,500 senders.
// Rows off screen are left undrawn; these tests hold the page to what the user sees while it
// redraws such lists deep down: the drawer returns to the same rows at the same offset, and a
// change or an inventory check leaves the focused control where it was, with its row in place.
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
// Texts long enough to take two lines, among the first rows: a row drawn taller than the others.
const LONG_TEXT = 'Quarterly planning review for the regional offices has moved to the large meeting room on the'
  + ' third floor, and the agenda now also covers the remote teams';

// 2,000 saved copies (newest first, one a minute) and 500 retained toasts older than all of them.
async function fillLogs(machine) {
  await machine.clearToasts();
  const folder = path.join(machine.local, 'Quillmere');
  fs.mkdirSync(folder, { recursive: true });
  const now = Date.now();
  const entry = (n, title) => `json_object('id', 'saved-' || ${n}, 'sourceId', '${TEAMS}', 'timestamp', ${now} - ${n} * 60000,`
    + ` 'title', ${title}, 'body', 'Message ' || ${n}, 'origin', 'recorded', 'profile', NULL)`;
  await machine.sqlite(path.join(folder, 'history.sqlite'),
    'CREATE TABLE IF NOT EXISTS history (id TEXT PRIMARY KEY, timestamp INTEGER NOT NULL, data TEXT NOT NULL);'
    + ` WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${SAVED - 1})`
    + ` INSERT INTO history SELECT 'saved-' || i, ${now} - i * 60000,`
    + ` ${entry('i', `CASE WHEN i % 3 = 1 AND i < 12 THEN '${LONG_TEXT}' ELSE 'Update ' || i END`)} FROM n;`);
  const filetime = (msAgo) => `(${now} - ${msAgo} + 11644473600000) * 10000`;
  await machine.sqlite(path.join(machine.local, 'Microsoft/Windows/Notifications/wpndatabase.db'),
    ` WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${ROWS - SAVED - 1})`
    + ' INSERT INTO Notification (Id, HandlerId, Type, Payload, Tag, ArrivalTime, ExpiryTime, PayloadType)'
    + ` SELECT 20000 + i, h.RecordId, 'toast', CAST('<toast><visual><binding template="ToastGeneric"><text>Retained '`
    + ` || i || '</text><text>Body</text></binding></visual></toast>' AS BLOB), 20000 + i,`
    + ` ${filetime(`(${SAVED} + i) * 60000`)}, ${filetime(`(${SAVED} + i) * 60000 - 3 * 86400000`)}, 'Xml'`
    + ` FROM n, NotificationHandler h WHERE h.PrimaryId = '${TEAMS}';`);
}

// 2,500 Windows senders with names; the first few (their names begin with "A") take two lines.
function fillSenders(machine) {
  machine.editStandin((state) => {
    for (let n = 0; n < ROWS; n += 1) {
      const id = `Contoso.Sender${n}_8wekyb3d8bbwe!App`;
      state.registry[`${SETTINGS_KEY}\\${id}`] = { Enabled: 1 };
      const name = n < 4 ? `A ${n} ${LONG_TEXT}` : `Contoso Sender ${String(n).padStart(4, '0')}`;
      state.startApps.push({ AppID: id, Name: name });
    }
  });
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

describe('lists of 2,500 rows', () => {
  test('the drawer returns to the same rows at the same offset, and a redraw leaves them in place', () =>
    withApp({ storage: { 'quillmere.recording': 'false' }, prepareAsync: fillLogs }, async (app) => {
      const { page } = app;
      await page.locator('#nav-logs').click();
      await eventually(async () => assert.equal(await text(page.locator('.list-label span').first()), `${ROWS} notifications`));
      await app.settled();
      await frames(page);
      assert.equal(await page.evaluate(() => document.querySelector('.log-row:last-of-type .log-title').checkVisibility({ contentVisibilityAuto: true })),
        false, 'a row far below the window is left undrawn');

      // Far down, past rows that were never drawn, as a scroll bar drag goes.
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

      // Back at the top, the rows below are left undrawn again once a redraw has happened there.
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.locator('#search').fill('Update');
      await frames(page);
      assert.equal(await page.evaluate(() => document.querySelector('.log-row:last-of-type .log-title').checkVisibility({ contentVisibilityAuto: true })),
        false);
    }));

  test('a change deep in the Windows group gives the focus back to the switch where it stood', () =>
    withApp({ prepare: fillSenders }, async (app) => {
      const { page } = app;
      await openGroup(page, 'Windows notifications');
      await eventually(async () => assert.ok(await page.locator('.sender-row').count() > ROWS));
      await frames(page);

      await page.evaluate(() => window.scrollTo(0, 150_000));
      await frames(page);
      const id = await controlInMiddle(page, '.switch[data-sender]', 'data-sender');
      const before = await place(page, 'data-sender', id);
      await page.locator(`.switch[data-sender="${id}"]`).focus();
      await page.keyboard.press('Space');
      await feedbackIs(page, `Contoso Sender ${id.match(/\d+/)[0].padStart(4, '0')}: suppression applied. Setting verified.`);
      await app.settled();
      await frames(page);

      assert.equal(await activeAttribute(page, 'data-sender'), id, 'the focus is back on the same switch');
      assert.equal(await page.locator(`.switch[data-sender="${id}"]`).getAttribute('aria-checked'), 'false');
      const now = await place(page, 'data-sender', id);
      // The feedback line that appeared above moved the page down and the window with it.
      assert.ok(Math.abs(now.top - before.top) <= 1, `the switch stands at ${now.top}px, as it stood at ${before.top}px`);
    }));
});
