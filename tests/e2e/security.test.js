// Threat Scan, Permission Watch, and data from the machine that holds markup and script.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';

import {
  closePageServer, eventually, feedbackIs, openGroup, screenshot, senderRow, text, texts, withApp,
} from './harness.js';

after(closePageServer);

const TEAMS = 'MSTeams_8wekyb3d8bbwe!MSTeams';
const REDDIT = 'https://www.reddit.com:443,*';
const SECURITY_ACTION = 'A security or infection claim asks for payment or remote access. Verify the request independently before acting.';
const URGENT_ACCOUNT = 'An urgent account or financial claim asks you to send or share credentials, a verification code,'
  + ' or financial details. Verify it through the service directly.';

function alertTitles(page) {
  return texts(page.locator('.security-finding h3'));
}

describe('security screens', () => {
  test('a flagged notification is explained on Threat Scan and in the drawer, whose switch turns its sender off', () =>
    withApp({}, async (app, machine) => {
      const { page } = app;
      await page.locator('#nav-security').click();
      await eventually(async () => assert.equal(await text(page.locator('.security-section h2')), 'Notification threat scan (2)'));
      assert.equal(await text(page.locator('#breadcrumb')), 'Threat Scan');
      assert.equal(await text(page.locator('#threat-scan-label')), 'Threat Scan (2)');
      assert.deepEqual(await alertTitles(page), ['Security alert: your PC is infected', 'Your bank account is suspended']);
      assert.deepEqual(await texts(page.locator('.security-finding li')), [SECURITY_ACTION, URGENT_ACCOUNT]);
      assert.match(await text(page.locator('.security-finding p').first()), /^Google Chrome · \S/);
      await screenshot(page, 'threat-scan');

      const review = page.locator('.security-finding').first().getByRole('button', { name: 'Review notification' });
      const id = await review.getAttribute('data-log');
      await review.click();
      const drawer = page.locator('#notification-drawer');
      await drawer.waitFor({ state: 'visible' });
      assert.equal(await text(drawer.locator('h1')), 'Security alert: your PC is infected');
      assert.deepEqual(await texts(drawer.locator('.threat-reasons li')), [SECURITY_ACTION]);
      assert.equal(await text(drawer.locator('.threat-reasons strong')), 'Worth investigating');
      assert.ok((await texts(drawer.locator('.notice'))).some((notice) => notice.startsWith('Website and profile unknown.')));
      assert.equal(await text(page.locator('#breadcrumb')), 'Threat Scan', 'the drawer stands over the Threat Scan screen');

      await drawer.locator('#log-toggle').click();
      await feedbackIs(page, 'Google Chrome: suppression applied. Setting verified.');
      assert.equal(await text(drawer.locator('#drawer-feedback')), 'Google Chrome: suppression applied. Setting verified.');
      assert.equal(machine.senderValues('Chrome').Enabled, 0);
      assert.equal(await text(drawer.locator('#log-toggle')), 'Turn on notifications from Google Chrome');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'log-toggle');

      await page.keyboard.press('Escape');
      await drawer.waitFor({ state: 'hidden' });
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-log')), id);
    }));

  test('permissions turned on behind the page\'s back raise alerts; Turn off again and Dismiss end them', () =>
    withApp({
      prepare: (machine) => machine.editStandin((state) => {
        state.registry['HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications'].ToastEnabled = 0;
      }),
    }, async (app, machine) => {
      const { page } = app;
      await page.locator('#nav-permissions').click();
      assert.equal(await text(page.locator('.security-section h2')), 'Permissions enabled again (0)');
      assert.equal(await text(page.locator('.security-empty')), 'No permissions have been seen changing from off to on unexpectedly.');

      // Something else turns three permissions on: Windows, a Windows app and a website.
      machine.editStandin((state) => {
        state.registry['HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications'].ToastEnabled = 1;
      });
      machine.setSenderValues(TEAMS, { Enabled: 1 });
      machine.editWebsiteRules('Google/Chrome', 'Default', (rules) => { rules[REDDIT].setting = 1; });
      await page.locator('#scan-now').click();
      await eventually(async () => assert.equal(await text(page.locator('.security-section h2')), 'Permissions enabled again (3)'));
      assert.deepEqual(await alertTitles(page), ['https://www.reddit.com', 'Microsoft Teams', 'All Windows notifications']);
      assert.match(await text(page.locator('.security-finding').first().locator('p').first()), /^Chrome — Personal · Detected \S/);
      assert.equal(await text(page.locator('#permission-watch-label')), 'Permission Watch (3)');
      const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('quillmere.security')));
      assert.deepEqual(stored.alerts.map((alert) => alert.key),
        [JSON.stringify(['Chrome:Default', REDDIT]), JSON.stringify(['windows', TEAMS]), '["windows",null]']);
      await screenshot(page, 'permission-watch');

      await page.locator('#nav-sources').click();
      assert.deepEqual(await texts(page.locator('.security-summary span')), ['2 notifications need review', '3 permissions became enabled again']);
      await page.locator('#review-permissions').click();
      const alert = (name) => page.locator('.security-finding', { has: page.locator('h3').getByText(name, { exact: true }) });

      await alert('Microsoft Teams').getByRole('button', { name: 'Turn off again' }).click();
      await feedbackIs(page, 'Microsoft Teams: suppression applied. Setting verified.');
      assert.equal(machine.senderValues(TEAMS).Enabled, 0);
      assert.deepEqual(await alertTitles(page), ['https://www.reddit.com', 'All Windows notifications']);

      await alert('https://www.reddit.com').getByRole('button', { name: 'Turn off again' }).click();
      await feedbackIs(page, 'https://www.reddit.com: suppression applied. Setting verified.');
      assert.equal(machine.websiteRules('Google/Chrome', 'Default')[REDDIT].setting, 2);
      assert.deepEqual(await alertTitles(page), ['All Windows notifications']);

      // The global switch is a group-wide change: it asks, and Cancel leaves the alert.
      await alert('All Windows notifications').getByRole('button', { name: 'Turn off again' }).click();
      assert.equal(await text(page.locator('#confirm-title')), 'Suppress Windows notifications?');
      assert.equal(await text(page.locator('#confirm-copy')),
        "This changes Windows' global notification setting. Individual app preferences are preserved.");
      await page.locator('#confirm-dialog').getByRole('button', { name: 'Cancel' }).click();
      await app.settled();
      assert.deepEqual(await alertTitles(page), ['All Windows notifications']);
      await alert('All Windows notifications').getByRole('button', { name: 'Dismiss' }).click();
      assert.equal(await text(page.locator('.security-section h2')), 'Permissions enabled again (0)');
      assert.equal(await text(page.locator('#permission-watch-label')), 'Permission Watch');
      assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('quillmere.security'))).alerts, []);

      // The dismissed permission is still on; it does not come back at the next check.
      await page.locator('#scan-now').click();
      await app.settled();
      assert.equal(await text(page.locator('.security-section h2')), 'Permissions enabled again (0)');
    }));

  test('markup and script in the machine\'s data are shown as text and never run', () => {
    const site = 'https://<img src=x onerror=alert(1)>.example';
    const quoted = 'https://x.example/"><script>alert(2)</script>';
    const title = '<img src=x onerror=alert(3)>';
    const body = '<script>alert(4)</script> & "quoted" \'text\'';
    const appName = '<b onmouseover=alert(5)>Spotify</b>';
    return withApp({
      prepare(machine) {
        machine.editWebsiteRules('Google/Chrome', 'Default', (rules) => {
          rules[`${site}:443,*`] = { setting: 1 };
          rules[`${quoted}:443,*`] = { setting: 2 };
        });
        machine.editStandin((state) => {
          state.startApps.find((entry) => entry.Name === 'Spotify').Name = appName;
        });
      },
      prepareAsync: (machine) => machine.addToast('SpotifyAB.SpotifyMusic_zpdnekdrzrea0!Spotify', { title, body }),
    }, async (app, machine) => {
      const { page } = app;
      const injected = () => page.evaluate(() => ({
        images: document.querySelectorAll('img').length,
        scripts: document.scripts.length,
        bold: document.querySelectorAll('#content b, #notification-drawer b').length,
      }));

      await openGroup(page, 'Chrome — Personal');
      const names = await texts(page.locator('.sender-name'));
      assert.deepEqual([names[0], names.at(-1)], [site, quoted]);
      await page.getByText(site, { exact: true }).waitFor();
      assert.deepEqual(await injected(), { images: 0, scripts: 1, bold: 0 });

      // The id travels through the switch's attribute and back to the backend unchanged.
      await senderRow(page, site).locator('.switch').click();
      await feedbackIs(page, `${site}: suppression applied. Setting verified.`);
      assert.equal(machine.websiteRules('Google/Chrome', 'Default')[`${site}:443,*`].setting, 2);

      await page.locator('#back').click();
      await openGroup(page, 'Windows notifications');
      await page.getByText(appName, { exact: true }).waitFor();

      await page.locator('#nav-logs').click();
      const row = page.locator('.log-row').first();
      await eventually(async () => assert.equal(await text(row.locator('.log-title')), title));
      assert.equal(await text(row.locator('.log-source')), appName);
      await row.click();
      const drawer = page.locator('#notification-drawer');
      await drawer.waitFor({ state: 'visible' });
      assert.equal(await text(drawer.locator('h1')), title);
      assert.equal(await text(drawer.locator('.notification-message')), body);
      assert.equal(await text(drawer.locator('#log-toggle')), `Turn off notifications from ${appName}`);
      assert.deepEqual(await injected(), { images: 0, scripts: 1, bold: 0 });
      assert.equal(await page.evaluate(() => typeof window.alert), 'function');
    });
  });
});
