// Permission changes from the page, verified on the machine: a Windows sender, a Chromium website
// with its restore data, a group-wide change behind its confirm dialog, and refused changes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, describe, test } from 'node:test';

import { closePageServer, eventually, feedbackIs, openGroup, senderRow, text, texts, withApp } from './harness.js';

after(closePageServer);

const PHOTOS = 'Microsoft.Windows.Photos_8wekyb3d8bbwe!App';
const YOUTUBE = 'https://www.youtube.com:443,*';

async function focusedSender(page) {
  return page.evaluate(() => document.activeElement?.getAttribute('data-sender'));
}

describe('permission changes', () => {
  test('suppressing a Windows sender is verified, keeps the focus on its switch and raises no alert', () =>
    withApp({}, async (app, machine) => {
      const { page } = app;
      await openGroup(page, 'Windows notifications');
      const toggle = senderRow(page, 'Photos').locator('.switch');

      await toggle.click();
      await feedbackIs(page, 'Photos: suppression applied. Setting verified.');
      assert.equal(machine.senderValues(PHOTOS).Enabled, 0);
      assert.equal(await toggle.getAttribute('aria-checked'), 'false');
      assert.equal(await text(senderRow(page, 'Photos').locator('.switch-label')), 'Suppressed');
      assert.equal(await focusedSender(page), PHOTOS);
      const commands = app.calls.map((call) => call.command);
      const at = commands.indexOf('set_source_enabled');
      assert.deepEqual(app.calls[at].args, { groupId: 'windows', senderId: PHOTOS, enabled: false });
      assert.equal(commands.indexOf('get_inventory', at), at + 1, 'the change is read back at once');

      // Turning it on again through the page is authorised: the watch stays quiet.
      await toggle.click();
      await feedbackIs(page, 'Photos: activation applied. Setting verified.');
      assert.equal(machine.senderValues(PHOTOS).Enabled, 1);
      await page.locator('#refresh').click();
      await app.settled();
      assert.equal(await text(page.locator('#permission-watch-label')), 'Permission Watch');
    }));

  test('a Chromium website comes back whole from its restore data when activated again', () => {
    const original = {
      expiration: '0', last_modified: '13380000000000000', model: 0, setting: 1, session_model: 1,
    };
    return withApp({
      prepare: (machine) => machine.editWebsiteRules('Google/Chrome', 'Default', (rules) => { rules[YOUTUBE] = original; }),
    }, async (app, machine) => {
      const { page } = app;
      await openGroup(page, 'Chrome — Personal');
      const toggle = senderRow(page, 'https://www.youtube.com').locator('.switch');

      await toggle.click();
      await feedbackIs(page, 'https://www.youtube.com: suppression applied. Setting verified.');
      assert.deepEqual(machine.websiteRules('Google/Chrome', 'Default')[YOUTUBE], { ...original, setting: 2 });
      assert.deepEqual(machine.restoreData('Chrome', 'Default'), { [YOUTUBE]: original });
      assert.equal(await toggle.getAttribute('aria-checked'), 'false');

      // Chrome touches the blocked entry meanwhile; activating puts back the entry as it was.
      machine.editWebsiteRules('Google/Chrome', 'Default', (rules) => {
        rules[YOUTUBE].last_modified = '13390000000000000';
      });
      await toggle.click();
      await feedbackIs(page, 'https://www.youtube.com: activation applied. Setting verified.');
      assert.deepEqual(machine.websiteRules('Google/Chrome', 'Default')[YOUTUBE], original);
      assert.deepEqual(machine.restoreData('Chrome', 'Default'), {});
      assert.equal(await toggle.getAttribute('aria-checked'), 'true');
      assert.equal(await focusedSender(page), YOUTUBE);
    });
  });

  test('a group-wide change asks first; Cancel and Escape change nothing', () =>
    withApp({}, async (app, machine) => {
      const { page } = app;
      const dialog = page.locator('#confirm-dialog');
      const rulesBefore = machine.websiteRules('Google/Chrome', 'Profile 1');
      await openGroup(page, 'Chrome — Work');

      for (const dismiss of [() => dialog.getByRole('button', { name: 'Cancel' }).click(), () => page.keyboard.press('Escape')]) {
        await page.locator('#group-toggle').click();
        await dialog.waitFor({ state: 'visible' });
        assert.equal(await text(page.locator('#confirm-title')), 'Suppress Chrome — Work?');
        assert.equal(await text(page.locator('#confirm-copy')), 'This changes the 3 listed website permissions in Chrome — Work.'
          + ' Future websites and other profiles are not affected.'
          + " Previously suppressed sites stay suppressed when restoring Quillmere's changes.");
        assert.equal(await text(page.locator('#confirm-apply')), 'Suppress');
        await dismiss();
        await dialog.waitFor({ state: 'hidden' });
        await app.settled();
        assert.equal(app.callsOf('set_source_enabled').length, 0);
        assert.deepEqual(machine.websiteRules('Google/Chrome', 'Profile 1'), rulesBefore);
        assert.equal(await page.locator('#feedback').isHidden(), true);
      }

      await page.locator('#group-toggle').click();
      await page.locator('#confirm-apply').click();
      await feedbackIs(page, 'Chrome — Work: suppression applied. Setting verified.');
      assert.deepEqual(app.callsOf('set_source_enabled').map((call) => call.args),
        [{ groupId: 'Chrome:Profile 1', senderId: null, enabled: false }]);
      const settings = () => Object.values(machine.websiteRules('Google/Chrome', 'Profile 1')).map((rule) => rule.setting);
      assert.deepEqual(settings(), [2, 2, 2]);
      assert.equal(await text(page.locator('#group-toggle')), 'Activate listed sites');
      assert.equal(await page.locator('#group-toggle').getAttribute('class'), 'primary');

      // Activating restores what Quillmere suppressed; the site Chrome itself blocked stays blocked.
      await page.locator('#group-toggle').click();
      assert.equal(await text(page.locator('#confirm-title')), 'Activate Chrome — Work?');
      await page.locator('#confirm-apply').click();
      await feedbackIs(page, 'Chrome — Work: activation applied. Setting verified.');
      assert.deepEqual(machine.websiteRules('Google/Chrome', 'Profile 1'), rulesBefore);
      assert.deepEqual(await texts(page.locator('.switch-label')), ['Allowed', 'Allowed', 'Suppressed']);
      assert.equal(await text(page.locator('#group-toggle')), 'Suppress listed sites');
      assert.equal(await text(page.locator('#permission-watch-label')), 'Permission Watch', 'own changes raise no alert');
    }));

  test('activating a profile whose sites the browser blocked itself changes nothing and says so', () =>
    withApp({
      prepare: (machine) => machine.editWebsiteRules('Microsoft/Edge', 'Default', (rules) => {
        for (const rule of Object.values(rules)) rule.setting = 2;
      }),
    }, async (app, machine) => {
      const { page } = app;
      const rulesBefore = machine.websiteRules('Microsoft/Edge', 'Default');
      await openGroup(page, 'Edge — Profile 1');
      await page.locator('#group-toggle').click();
      assert.equal(await text(page.locator('#confirm-title')), 'Activate Edge — Profile 1?');
      await page.locator('#confirm-apply').click();
      await feedbackIs(page,
        'No permissions changed. Use an individual switch to activate a site that was already blocked before Quillmere.');
      assert.deepEqual(machine.websiteRules('Microsoft/Edge', 'Default'), rulesBefore);
    }));

  const refusals = [
    {
      name: 'Chrome running',
      prepare: (machine) => machine.editStandin((state) => state.processes.push('chrome')),
      group: 'Chrome — Personal',
      sender: 'https://www.youtube.com',
      message: 'Close Chrome, including background processes, then try again. Your permissions have not been changed.',
      unchanged: (machine) => fs.readFileSync(machine.preferencesPath('Google/Chrome', 'Default')),
    },
    {
      name: 'the registry refusing the write',
      prepare: (machine) => machine.editStandin((state) => state.fail.push('write')),
      group: 'Windows notifications',
      sender: 'Photos',
      message: /^Exception calling "OpenSubKey" with "2" argument\(s\): "Requested registry access is not allowed\."\n/,
      unchanged: (machine) => machine.senderValues(PHOTOS),
    },
    {
      name: 'Windows not keeping the value',
      prepare: (machine) => machine.editStandin((state) => state.fail.push('readback')),
      group: 'Windows notifications',
      sender: 'Photos',
      message: 'Windows did not retain the requested setting.',
    },
    {
      name: 'the settings page failing to open',
      prepare: (machine) => machine.editStandin((state) => state.fail.push('open')),
      group: 'Windows notifications',
      message: /^Start-Process : This command cannot be run/,
    },
  ];
  for (const refusal of refusals) {
    test(`a refused action shows the backend's text as a failure: ${refusal.name}`, () =>
      withApp({ prepare: refusal.prepare }, async (app, machine) => {
        const { page } = app;
        const before = refusal.unchanged?.(machine);
        await openGroup(page, refusal.group);
        const control = refusal.sender ? senderRow(page, refusal.sender).locator('.switch') : page.locator('#open-settings');
        const checked = await control.getAttribute('aria-checked');
        await control.click();
        await eventually(async () => assert.equal(await page.locator('#feedback').getAttribute('class'), 'error'));
        const answer = app.callsOf(refusal.sender ? 'set_source_enabled' : 'open_notification_settings').at(-1).answer;
        assert.equal(answer.ok, false);
        assert.equal(await page.locator('#feedback').textContent(), answer.error.message, 'the text is shown unchanged');
        if (typeof refusal.message === 'string') assert.equal(answer.error.message, refusal.message);
        else assert.match(answer.error.message, refusal.message);
        if (refusal.unchanged) assert.deepEqual(refusal.unchanged(machine), before);
        assert.equal(await control.getAttribute('aria-checked'), checked);
        assert.equal(await control.isEnabled(), true, 'the page is usable again');
      }));
  }
});
