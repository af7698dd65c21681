// A machine whose inventory cannot be read: the first load fails visibly and Refresh recovers.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';

import { closePageServer, eventually, feedbackIs, sourcesShown, text, withApp } from './harness.js';

after(closePageServer);

describe('inventory failures', () => {
  test('a first load that fails says so, and Refresh draws the sources once the machine answers', () =>
    withApp({
      waitForSources: false,
      prepare: (machine) => { delete machine.environment.SystemRoot; },
    }, async (app, machine) => {
      const { page } = app;
      await feedbackIs(page, 'SystemRoot is unavailable', { error: true });
      assert.equal(app.callsOf('get_inventory')[0].answer.ok, false);
      assert.equal(await text(page.locator('#content .empty strong')), 'Could not load notification sources');
      assert.equal(await text(page.locator('#content .empty')), 'Could not load notification sourcesUse Refresh to try again.');
      assert.equal(await page.locator('#content').getAttribute('aria-busy'), 'false');

      // Without an inventory the screens cannot be drawn; navigation still moves the selection.
      await page.locator('#nav-logs').click();
      assert.equal(await text(page.locator('#breadcrumb')), 'All tracked notifications');
      assert.equal(await page.locator('#nav-logs').getAttribute('aria-current'), 'page');
      assert.equal(await text(page.locator('#content .empty strong')), 'Could not load notification sources');
      assert.equal(await page.locator('#content').getAttribute('aria-busy'), 'true');
      await app.settled();

      machine.environment.SystemRoot = machine.systemRoot;
      await page.locator('#nav-sources').click();
      await page.locator('#refresh').click();
      await sourcesShown(page);
      assert.equal(await page.locator('.group-row').count(), 5);
    }));

  test('a later failed check keeps the last sources and reports it on Permission Watch', () =>
    withApp({}, async (app, machine) => {
      const { page } = app;
      await page.locator('#nav-permissions').click();
      machine.editStandin((state) => state.fail.push('settings'));
      await page.locator('#scan-now').click();
      const answer = await eventually(() => {
        const last = app.callsOf('get_inventory').at(-1);
        assert.equal(last.answer?.ok, false);
        return last.answer;
      });
      await feedbackIs(page, answer.error.message, { error: true });
      // The failed check redraws nothing; the notice appears with the next redraw.
      await page.locator('#nav-permissions').click();
      assert.equal(await text(page.locator('.security-section .notice.warning')), `Permission check failed: ${answer.error.message}`);
      await page.locator('#nav-sources').click();
      assert.equal(await page.locator('.group-row').count(), 5, 'the last accepted sources stay');

      machine.editStandin((state) => { state.fail = []; });
      await page.locator('#nav-permissions').click();
      await page.locator('#scan-now').click();
      await app.settled();
      assert.equal(await page.locator('.security-section .notice.warning').count(), 0, 'a good check clears the notice');
    }));
});
