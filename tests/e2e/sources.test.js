// First load, the sources list, a group's screen, search and filter, on the demo machine.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';

import {
  closePageServer, eventually, locale, openGroup, screenshot, senderRow, text, texts, timeZone, withApp,
} from './harness.js';

after(closePageServer);

const GROUP_NAMES = [
  'Windows notifications', 'Chrome — Personal', 'Chrome — Work', 'Edge — Profile 1', 'Firefox — k3x9v2qa.default-release',
];

function inventoryOf(app) {
  return app.callsOf('get_inventory').at(-1).answer.value;
}

describe('sources', () => {
  test('first load reads the inventory and then the logs, and lists every source with its summary', () =>
    withApp({}, async (app) => {
      const { page } = app;
      assert.deepEqual(app.calls.slice(0, 2).map(({ command, args }) => [command, args]), [
        ['get_inventory', undefined],
        ['get_notification_logs', { record: true }],
      ]);
      assert.equal(await text(page.locator('#breadcrumb')), 'Your notification sources');
      assert.equal(await page.locator('#nav-sources').getAttribute('aria-current'), 'page');
      assert.equal(await text(page.locator('#content h1')), 'Notification sources');
      assert.deepEqual(await texts(page.locator('.group-name')), GROUP_NAMES);
      assert.deepEqual(await texts(page.locator('.group-subtitle')), [
        '12 allowed · 3 suppressed', '3 allowed · 2 suppressed', '2 allowed · 1 suppressed', '2 allowed · 1 suppressed',
        '2 allowed · manage in browser settings',
      ]);
      assert.deepEqual(await texts(page.locator('.group-row .count')), ['15', '5', '3', '3', '4']);
      assert.equal(await page.locator('.group-row .count').first().getAttribute('aria-label'), '15 listed senders');
      assert.equal(await page.locator('#feedback').isHidden(), true);

      // The logs answer reaches the banner and the navigation label at the next redraw.
      await app.settled();
      await openGroup(page, 'Chrome — Work');
      await page.locator('#back').click();
      await eventually(async () => assert.equal(await text(page.locator('#threat-scan-label')), 'Threat Scan (2)'));
      assert.deepEqual(await texts(page.locator('.security-summary span')), ['2 notifications need review']);
      assert.equal(await text(page.locator('#permission-watch-label')), 'Permission Watch');
      await screenshot(page, 'sources');
    }));

  test('a browser profile lists its websites by name with day-only dates, switches and the group toggle', () =>
    withApp({}, async (app) => {
      const { page } = app;
      await openGroup(page, 'Chrome — Personal');
      assert.equal(await text(page.locator('#breadcrumb')), 'Sources / Chrome — Personal');
      assert.equal(await text(page.locator('.page-heading p')), '5 listed websites · sorted by name');
      assert.deepEqual(await texts(page.locator('.sender-name')), [
        'https://calendar.google.com', 'https://free-prize-alerts.example', 'https://web.whatsapp.com',
        'https://www.reddit.com', 'https://www.youtube.com',
      ]);
      assert.deepEqual(await texts(page.locator('.switch-label')), ['Allowed', 'Suppressed', 'Allowed', 'Suppressed', 'Allowed']);
      assert.deepEqual(await page.locator('.switch').evaluateAll((switches) => switches.map((s) => s.getAttribute('aria-checked'))),
        ['true', 'false', 'true', 'false', 'true']);
      assert.equal(await text(page.locator('#group-toggle')), 'Suppress listed sites');

      const calendar = inventoryOf(app).groups.find((group) => group.id === 'Chrome:Default').senders
        .find((sender) => sender.id === 'https://calendar.google.com:443,*');
      const cell = senderRow(page, 'https://calendar.google.com').locator('.sender-last');
      assert.equal(await text(cell.locator('.last-label')), 'Last notification · day only');
      assert.equal(await cell.locator('time').getAttribute('datetime'), new Date(calendar.lastNotificationAt).toISOString().slice(0, 10));
      assert.equal(await text(cell.locator('time')), new Intl.DateTimeFormat(locale, {
        year: 'numeric', month: 'short', day: 'numeric', timeZone: 'UTC',
      }).format(calendar.lastNotificationAt));
      assert.equal(await text(senderRow(page, 'https://free-prize-alerts.example').locator('.last-unavailable')), 'No date available');
      await screenshot(page, 'group');

      await page.locator('#back').click();
      await openGroup(page, 'Firefox — k3x9v2qa.default-release');
      assert.deepEqual(await texts(page.locator('.sender-name')), [
        'https://daily-reward-spin.example', 'https://mail.proton.me', 'https://www.amazon.com', 'https://www.theguardian.com',
      ]);
      assert.deepEqual(await texts(page.locator('.switch-label')), ['Suppressed', 'Allowed', 'Suppressed', 'Allowed']);
      assert.equal(await page.locator('.switch').count(), 0, 'Firefox permissions are read-only');
      assert.equal(await page.locator('#group-toggle').count(), 0);
    }));

  test('the Windows group shows each app\'s name, origin of its setting and exact last time', () =>
    withApp({}, async (app) => {
      const { page } = app;
      await openGroup(page, 'Windows notifications');
      assert.equal(await text(page.locator('.page-heading p')), '15 listed apps · sorted by name');
      assert.equal(await text(page.locator('#group-toggle')), 'Suppress Windows');
      const details = async (name) => texts(senderRow(page, name).locator('.sender-copy > .sender-detail'));
      assert.deepEqual(await details('OneDrive'), ['Allowed by Windows default']);
      assert.deepEqual(await details('Photos'), ['Windows app notification permission']);
      assert.deepEqual(await details('Unidentified app'), [
        'Windows has not provided a display name', 'Windows has not provided a display name',
      ]);

      const photos = inventoryOf(app).groups[0].senders.find((sender) => sender.name === 'Photos');
      const time = senderRow(page, 'Photos').locator('time');
      assert.equal(await time.getAttribute('datetime'), new Date(photos.lastNotificationAt).toISOString());
      assert.equal(await time.getAttribute('title'), 'Last notification time recorded by Windows');
      assert.equal(await text(time), new Intl.DateTimeFormat(locale, {
        year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', timeZone,
      }).format(photos.lastNotificationAt));

      await page.locator('#open-settings').click();
      await eventually(() => assert.equal(app.callsOf('open_notification_settings').length, 1));
      await app.settled();
      assert.equal(await page.locator('#feedback').isHidden(), true, 'opening the settings succeeds silently');
    }));

  test('search narrows the sources by name and a group\'s senders by name or id, with the filter', () =>
    withApp({}, async ({ page }) => {
      const search = page.locator('#search');
      await search.pressSequentially('chrome');
      assert.deepEqual(await texts(page.locator('.group-name')), ['Chrome — Personal', 'Chrome — Work']);
      // Every keystroke redraws the screen; typing goes on in the same field.
      assert.equal(await page.evaluate(() => [document.activeElement.id, document.activeElement.selectionStart].join()), 'search,6');
      await search.fill('Google');
      assert.equal(await page.locator('.group-row').count(), 0, 'only group names are searched');
      assert.equal(await text(page.locator('#content > .empty')), 'No sources match your search.');

      await search.fill('');
      await openGroup(page, 'Windows notifications');
      await page.locator('#search').fill('skydrive');
      assert.deepEqual(await texts(page.locator('.sender-name')), ['OneDrive']);
      const cases = [
        ['', 'off', ['Microsoft Teams', 'Slack', 'Unidentified app']],
        ['teams', 'off', ['Microsoft Teams']],
        ['teams', 'on', []],
        ['', 'all', 15],
      ];
      for (const [query, filter, expected] of cases) {
        await page.locator('#search').fill(query);
        await page.locator('#filter').selectOption(filter);
        const names = await texts(page.locator('.sender-name'));
        if (typeof expected === 'number') assert.equal(names.length, expected, `${query}/${filter}`);
        else assert.deepEqual(names, expected, `${query}/${filter}`);
      }
      await page.locator('#search').fill('teams');
      await page.locator('#filter').selectOption('on');
      assert.deepEqual(await texts(page.locator('.empty strong')), ['No matching sources']);
    }));
});
