// The logs screen, the notification drawer, history recording and clearing the saved history.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';

import { closePageServer, eventually, feedbackIs, screenshot, text, texts, withApp } from './harness.js';

after(closePageServer);

async function showLogs(page, count) {
  await page.locator('#nav-logs').click();
  await eventually(async () => assert.equal(await text(page.locator('.list-label span').first()), `${count} notifications`));
}

async function activeLog(page) {
  return page.evaluate(() => document.activeElement?.getAttribute('data-log'));
}

describe('notification logs', () => {
  test('with recording on, the logs keep what Windows has dropped, and a notification opens in the drawer', () =>
    withApp({}, async (app, machine) => {
      const { page } = app;
      await showLogs(page, 32);
      assert.equal(await text(page.locator('#breadcrumb')), 'All tracked notifications');
      assert.equal(await page.locator('#recording').getAttribute('aria-checked'), 'true');
      assert.equal(await text(page.locator('.log-controls + .footnote')), 'Checking every 10 seconds. Saved history is kept for 30 days.'
        + ' Coverage is best effort; notifications cleared between checks can be missed.');
      assert.deepEqual(await texts(page.locator('.log-row').first().locator('.log-source, .log-title')), ['Outlook (new)', 'Dana Whitfield']);
      assert.ok(app.callsOf('get_notification_logs').every((call) => call.args.record === true));
      assert.equal(await machine.historyCount(), 32);

      // Windows forgets every toast; the saved copies are still listed.
      await machine.clearToasts();
      await page.locator('#refresh').click();
      await app.settled();
      assert.equal(app.callsOf('get_notification_logs').at(-1).answer.value.entries.length, 32);
      assert.equal(await text(page.locator('.list-label span').first()), '32 notifications');

      await page.locator('#search').fill('Lisbon');
      assert.deepEqual(await texts(page.locator('.log-title')), ['Memories']);
      assert.equal(await text(page.locator('.list-label span').first()), '1 notification');
      await page.locator('#search').fill('microsoft teams');
      assert.deepEqual(await texts(page.locator('.log-title')), ['Priya Raman', 'Jonas Berg', 'Weekly sync', 'Priya Raman'],
        'a sender\'s display name finds its notifications');
      await page.locator('#search').fill('');

      const row = page.locator('.log-row', { hasText: 'Dana Whitfield' });
      const id = await row.getAttribute('data-log');
      await row.click();
      const drawer = page.locator('#notification-drawer');
      await drawer.waitFor({ state: 'visible' });
      assert.equal(await text(drawer.locator('h1')), 'Dana Whitfield');
      assert.equal(await text(drawer.locator('.page-heading p')), 'From Outlook (new)');
      assert.equal(await text(drawer.locator('.notification-message')), 'Re: Q3 planning — I added two slides on the budget.');
      assert.deepEqual(await texts(drawer.locator('.sender-technical dd')),
        ['Microsoft.OutlookForWindows_8wekyb3d8bbwe!Microsoft.OutlookforWindows', 'Quillmere']);
      assert.equal(await text(drawer.locator('#log-toggle')), 'Turn off notifications from Outlook (new)');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'close-drawer');
      assert.equal(await page.evaluate(() => document.body.classList.contains('drawer-open')), true);
      assert.equal(await row.getAttribute('class'), 'log-row selected');
      await screenshot(page, 'logs-drawer');

      await page.keyboard.press('Escape');
      await drawer.waitFor({ state: 'hidden' });
      assert.equal(await activeLog(page), id, 'the focus is back on the row that was opened');
      assert.equal(await page.evaluate(() => document.body.classList.contains('drawer-open')), false);
    }));

  test('the drawer keeps Tab inside, closes from its backdrop only on a full click there, and restores the scroll', () =>
    withApp({}, async (app) => {
      const { page } = app;
      await showLogs(page, 32);
      await app.settled();
      await page.mouse.wheel(0, 900);
      await eventually(async () => assert.equal(await page.evaluate(() => window.scrollY), 900));
      const row = page.locator('.log-row').nth(12);
      const id = await row.getAttribute('data-log');
      await row.click();
      const drawer = page.locator('#notification-drawer');
      await drawer.waitFor({ state: 'visible' });

      const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
      const order = [];
      for (let i = 0; i < 4; i += 1) {
        await page.keyboard.press('Tab');
        order.push(await focused());
      }
      assert.deepEqual(order, ['SUMMARY', 'log-toggle', 'close-drawer', 'SUMMARY']);
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focused(), 'log-toggle', 'Shift+Tab from the first control wraps to the last');

      const box = await drawer.boundingBox();
      await page.mouse.move(box.x + 40, 300);
      await page.mouse.down();
      await page.mouse.move(box.x - 200, 300);
      await page.mouse.up();
      assert.equal(await drawer.isVisible(), true, 'a press that starts inside does not close it');

      await page.mouse.click(box.x - 200, 300);
      await drawer.waitFor({ state: 'hidden' });
      assert.equal(await page.evaluate(() => window.scrollY), 900);
      assert.equal(await activeLog(page), id);
    }));

  test('a logs answer that comes while a row is pressed waits for the release, and the row opens the drawer', () =>
    withApp({ clock: true }, async (app, machine) => {
      const { page } = app;
      await showLogs(page, 32);
      await app.settled();
      const row = page.locator('.log-row', { hasText: 'Dana Whitfield' });
      const id = await row.getAttribute('data-log');
      const box = await row.boundingBox();
      const drawer = page.locator('#notification-drawer');

      // The 10-second check, with a new notification in its answer, answers between press and release.
      await machine.addToast('SpotifyAB.SpotifyMusic_zpdnekdrzrea0!Spotify', { title: 'Arrived mid-press', body: 'New song' });
      const answer = app.hold('get_notification_logs');
      await page.clock.runFor(10_000);
      await answer.started;
      await page.mouse.move(box.x + 40, box.y + box.height / 2);
      await page.mouse.down();
      answer.release();
      await app.settled();
      assert.equal(await text(page.locator('.list-label span').first()), '32 notifications', 'the list stays as it was under the press');
      await page.mouse.up();
      await drawer.waitFor({ state: 'visible', timeout: 5_000 });
      assert.equal(await text(drawer.locator('h1')), 'Dana Whitfield');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'close-drawer');

      await page.keyboard.press('Escape');
      await drawer.waitFor({ state: 'hidden' });
      assert.equal(await text(page.locator('.list-label span').first()), '33 notifications', 'the answer is drawn behind the drawer');
      assert.equal(await activeLog(page), id);
    }));

  test('clearing the saved history turns recording off; turning it on again asks first', () =>
    withApp({}, async (app, machine) => {
      const { page } = app;
      await showLogs(page, 32);
      await app.settled();
      await machine.clearToasts();
      const dialog = page.locator('#confirm-dialog');

      await page.locator('#clear-history').click();
      assert.equal(await text(page.locator('#confirm-title')), 'Clear saved history?');
      assert.equal(await text(page.locator('#confirm-copy')), 'Delete messages saved by Quillmere.'
        + ' Records still retained by Windows remain visible. Recording will be turned off.');
      await page.locator('#confirm-apply').click();
      await feedbackIs(page, 'Saved history cleared. Recording is off.');
      assert.equal(await machine.historyCount(), 0);
      assert.equal(await page.evaluate(() => localStorage.getItem('quillmere.recording')), 'false');
      assert.equal(await page.locator('#recording').getAttribute('aria-checked'), 'false');
      assert.equal(await text(page.locator('.list-label span').first()), '0 notifications');
      assert.equal(await text(page.locator('.logs-layout .empty strong')), 'No notifications to show');
      assert.match(await text(page.locator('.log-controls + .footnote')), /^History recording is off\./);
      const logsCalls = app.calls.slice(app.calls.findIndex((call) => call.command === 'clear_notification_history'));
      assert.deepEqual(logsCalls.slice(0, 2).map(({ command, args }) => [command, args]),
        [['clear_notification_history', undefined], ['get_notification_logs', { record: false }]]);

      await page.locator('#recording').click();
      assert.equal(await text(page.locator('#confirm-title')), 'Save notification details?');
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'hidden' });
      assert.equal(await page.locator('#recording').getAttribute('aria-checked'), 'false');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'recording');

      await page.locator('#recording').click();
      assert.equal(await text(page.locator('#confirm-apply')), 'Start recording');
      await page.locator('#confirm-apply').click();
      await eventually(async () => assert.equal(await page.locator('#recording').getAttribute('aria-checked'), 'true'));
      assert.equal(await page.evaluate(() => localStorage.getItem('quillmere.recording')), 'true');
      await eventually(() => assert.deepEqual(app.calls.at(-1).args, { record: true }));
    }));
});
