// Names, identifiers and messages from the machine that hold no spaces break inside the word:
// they never make the page scroll sideways, nor the drawer or the confirm dialog.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';

import { closePageServer, eventually, openGroup, text, withApp } from './harness.js';

after(closePageServer);

const UNBROKEN = 'W'.repeat(240);
const APP = `Spotify${UNBROKEN}`;
const PROFILE = `Chrome — Personal${UNBROKEN}`;
const SPOTIFY = 'SpotifyAB.SpotifyMusic_zpdnekdrzrea0!Spotify';
const UNREADABLE = `Contoso.${UNBROKEN}!App`;
const SETTINGS_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings';

function renameChromeProfile(machine, name) {
  const file = path.join(machine.local, 'Google/Chrome/User Data/Local State');
  const state = JSON.parse(fs.readFileSync(file, 'utf8'));
  state.profile.info_cache.Default.name = name;
  fs.writeFileSync(file, JSON.stringify(state));
}

// What is wider than its box: the page itself, or an open dialog.
function overflowing(page) {
  return page.evaluate(() => {
    const wide = [];
    const { scrollWidth } = document.documentElement;
    if (scrollWidth > window.innerWidth) wide.push(`page: ${scrollWidth}px`);
    for (const dialog of document.querySelectorAll('dialog[open]')) {
      if (dialog.scrollWidth > dialog.clientWidth) wide.push(`#${dialog.id}: ${dialog.scrollWidth}px`);
    }
    return wide;
  });
}

// Each state label of a group's list: how far its text ends from its row's switch, where its
// row's date column starts, and the gap the row sets between its columns.
function switchLabels(page) {
  return page.locator('.sender-row').evaluateAll((rows) => rows.map((row) => {
    const label = row.querySelector('.switch-label');
    const words = document.createRange();
    words.selectNodeContents(label);
    return {
      label: label.textContent,
      gap: row.querySelector('.switch').getBoundingClientRect().left - words.getBoundingClientRect().right,
      columnGap: parseFloat(getComputedStyle(row).columnGap),
      dates: row.querySelector('.sender-last').getBoundingClientRect().left,
    };
  }));
}

describe('layout', () => {
  test('both switch labels keep the row\'s gap to their switch, and the dates line up, in a wide and a narrow window', () =>
    withApp({}, async (app) => {
      const { page } = app;
      await openGroup(page, 'Chrome — Personal');
      for (const width of [1040, 700]) {
        await page.setViewportSize({ width, height: 780 });
        const rows = await switchLabels(page);
        assert.deepEqual([...new Set(rows.map((row) => row.label))].sort(), ['Allowed', 'Suppressed'], `${width} px`);
        for (const row of rows) assert.equal(row.gap, row.columnGap, `${width} px: ${row.label}`);
        assert.equal(new Set(rows.map((row) => row.dates)).size, 1, `${width} px: the dates start at one line`);
      }
    }));


  test('long names and messages without spaces wrap inside the page, the drawer and the confirm dialog', () =>
    withApp({
      prepare(machine) {
        machine.editStandin((state) => {
          state.startApps.find((entry) => entry.Name === 'Spotify').Name = APP;
          // A sender the registry script cannot read is named in the Windows group's warning.
          state.registry[`${SETTINGS_KEY}\\${UNREADABLE}`] = {};
          state.fail.push('write', `sender:${UNREADABLE}`);
        });
        renameChromeProfile(machine, PROFILE.slice('Chrome — '.length));
      },
      prepareAsync: (machine) => machine.addToast(SPOTIFY, {
        title: 'Protection expired', body: 'Your PC has a virus. Pay now to remove it.',
      }),
    }, async (app, machine) => {
      const { page } = app;
      await openGroup(page, 'Windows notifications');
      assert.equal(await text(page.locator('.notice.warning')), `Could not read sender: ${UNREADABLE} Refresh to check again.`);
      assert.deepEqual(await overflowing(page), [], 'warning notice');

      await page.locator('#back').click();
      await openGroup(page, PROFILE);
      assert.equal(await text(page.locator('#breadcrumb')), `Sources / ${PROFILE}`);
      assert.deepEqual(await overflowing(page), [], 'group screen');

      await page.locator('#group-toggle').click();
      assert.equal(await text(page.locator('#confirm-title')), `Suppress ${PROFILE}?`);
      assert.deepEqual(await overflowing(page), [], 'confirm dialog');
      await page.locator('#confirm-dialog').getByRole('button', { name: 'Cancel' }).click();

      await page.locator('#nav-security').click();
      const finding = page.locator('.security-finding', { has: page.getByRole('heading', { name: 'Protection expired' }) });
      await finding.waitFor();
      assert.match(await text(finding.locator('p').first()), new RegExp(`^${APP} · `));
      assert.deepEqual(await overflowing(page), [], 'Threat Scan');

      await finding.getByRole('button', { name: 'Review notification' }).click();
      const drawer = page.locator('#notification-drawer');
      await drawer.waitFor({ state: 'visible' });
      assert.equal(await text(drawer.locator('.page-heading p')), `From ${APP}`);
      assert.deepEqual(await overflowing(page), [], 'drawer');

      // The registry refuses the write with PowerShell's error text.
      await drawer.locator('#log-toggle').click();
      await eventually(async () => assert.equal(await page.locator('#drawer-feedback').getAttribute('class'), 'drawer-feedback error'));
      assert.match(await text(page.locator('#feedback')), /^Exception calling "OpenSubKey" with "2" argument\(s\): "Requested registry access is not allowed\."/);
      assert.deepEqual(await overflowing(page), [], 'failure message');

      // Allowed the next time, the confirmation names the app.
      machine.editStandin((state) => state.fail.splice(state.fail.indexOf('write'), 1));
      await drawer.locator('#log-toggle').click();
      await eventually(async () =>
        assert.match(await text(page.locator('#feedback')), new RegExp(`^${APP}: suppression applied\\. Setting verified\\.$`)));
      assert.deepEqual(await overflowing(page), [], 'confirmation naming the app');
    }));
});
