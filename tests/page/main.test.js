import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installPage, loadMain, settle } from './fake-page.js';

const HOSTILE = `<img src=x onerror="alert(1)">'&`;

function windowsSender(id, name, enabled = true) {
  return { enabled, id, lastNotificationAt: null, name, nameResolved: true, settingSource: 'explicit' };
}

function inventory({ senders = [windowsSender('Contoso.Mail', 'Contoso Mail')], sites = [] } = {}) {
  return {
    capturedAt: 1, globalEnabled: true, senders, source: 'windows-registry', warnings: [],
    groups: [
      { globalEnabled: true, id: 'windows', kind: 'windows', name: 'Windows notifications', note: 'Windows note.', senders, supported: true, warning: null },
      {
        browser: 'Chrome', error: null, id: 'Chrome:Default', kind: 'browser', name: 'Chrome Person 1', note: 'Chrome note.',
        process: 'chrome', senders: sites, supported: true,
      },
    ],
  };
}

function logEntry(id, sourceId, title, body = '') {
  return { body, id, origin: 'retained', profile: null, sourceId, timestamp: Date.UTC(2024, 4, 6, 12, 30), title };
}

// A started page whose first inventory check (and its logs request) have been answered.
async function startedPage({ inv = inventory(), entries = [], storage } = {}) {
  const page = installPage({ storage });
  const main = await loadMain();
  page.answer('getInventory', inv);
  await settle();
  page.answer('getLogs', { capturedAt: 1, entries, warning: null });
  await settle();
  return { page, main };
}

// Pure helpers are imported without a page, which must not start the controller.
async function loadWithoutPage() {
  delete globalThis.document;
  return loadMain();
}

test('escape turns every markup character into an entity and missing values into empty text', async () => {
  const { escape } = await loadWithoutPage();
  const cases = [
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [false, 'false'],
    [`a&b<c>"d'e`, 'a&amp;b&lt;c&gt;&quot;d&#39;e'],
    ['&amp;', '&amp;amp;'],
    ['Grüße / 東京', 'Grüße / 東京'],
  ];
  for (const [value, expected] of cases) assert.equal(escape(value), expected, `escape(${String(value)})`);
});

test('one inventory check at a time; Refresh stays disabled until its logs request has ended', async () => {
  const page = installPage();
  await loadMain();
  const refresh = page.el('refresh');
  assert.equal(page.calls('getInventory').length, 1);
  assert.equal(refresh.disabled, true);
  assert.equal(page.el('content').getAttribute('aria-busy'), 'true');

  refresh.dispatch('click');
  assert.equal(page.calls('getInventory').length, 1, 'a second click joins the running check');

  page.answer('getInventory', inventory());
  await settle();
  assert.equal(page.el('content').getAttribute('aria-busy'), 'false');
  assert.match(page.el('content').text, /Notification sources/);
  assert.deepEqual(page.calls('getLogs').map((call) => call.args), [[true]], 'recording is on at first start');
  assert.equal(refresh.disabled, true, 'still disabled while the logs request runs');

  refresh.dispatch('click');
  page.tick(10_000);
  assert.equal(page.calls('getInventory').length, 1);
  assert.equal(page.calls('getLogs').length, 1, 'the logs timer joins the running request');

  page.answer('getLogs', { capturedAt: 1, entries: [], warning: null });
  await settle();
  assert.equal(refresh.disabled, false);
  refresh.dispatch('click');
  assert.equal(page.calls('getInventory').length, 2);
});

test('a failed first check shows the load failure; a later check draws the sources', async () => {
  const page = installPage();
  await loadMain();
  page.fail('getInventory', 'Registry could not be read.');
  await settle();
  const content = page.el('content');
  assert.match(content.text, /Could not load notification sources Use Refresh to try again\./);
  assert.equal(content.getAttribute('aria-busy'), 'false');
  assert.equal(page.el('feedback').textContent, 'Registry could not be read.');
  assert.equal(page.el('feedback').hidden, false);
  assert.equal(page.el('feedback').className, 'error');
  assert.equal(page.calls('getLogs').length, 0);
  assert.equal(page.el('refresh').disabled, false);

  page.el('nav-logs').dispatch('click');
  assert.equal(page.el('breadcrumb').textContent, 'All tracked notifications');
  assert.equal(page.el('nav-logs').getAttribute('aria-current'), 'page');
  assert.match(content.text, /Could not load notification sources/, 'the failure text stays without an inventory');
  assert.equal(content.getAttribute('aria-busy'), 'true');

  page.el('refresh').dispatch('click');
  page.answer('getInventory', inventory());
  await settle();
  assert.match(content.text, /Notification logs/);
});

test('a check that succeeds takes away only the failure a failed check left in the feedback line', async () => {
  const checkFails = async (page) => {
    page.el('refresh').dispatch('click');
    page.fail('getInventory', 'Registry could not be read.');
    await settle();
  };
  const changeFails = async (page) => {
    page.find('data-group', 'windows').click();
    page.find('data-sender', 'Contoso.Mail').click();
    page.fail('setEnabled', 'Access is denied.');
    await settle();
  };
  // The first check failing leaves no list at all; the next one draws the first.
  const firstCheckFails = async () => {
    const page = installPage();
    await loadMain();
    page.fail('getInventory', 'Registry could not be read.');
    await settle();
    return page;
  };
  const cases = [
    { name: 'a failed first check, then a successful one', start: firstCheckFails, steps: [], shown: null },
    { name: 'a failed check, then a successful one', steps: [checkFails], shown: null },
    { name: 'two failed checks, then a successful one', steps: [checkFails, checkFails], shown: null },
    { name: 'a failed change after the failed check', steps: [checkFails, changeFails], shown: 'Access is denied.' },
    { name: 'a failed change alone', steps: [changeFails], shown: 'Access is denied.' },
  ];
  for (const { name, start, steps, shown } of cases) {
    const page = start ? await start() : (await startedPage()).page;
    for (const step of steps) await step(page);
    assert.equal(page.el('feedback').hidden, false, `${name}: a failure is showing`);
    page.el('refresh').dispatch('click');
    page.answer('getInventory', inventory());
    await settle();
    const feedback = page.el('feedback');
    assert.equal(feedback.hidden, shown === null, name);
    assert.equal(feedback.textContent, shown ?? '', name);
    assert.equal(feedback.className, shown === null ? '' : 'error', name);
  }
});

test('a sender switch changes one permission at a time and no check starts while it runs', async () => {
  const id = `Odd"Id<${HOSTILE}`;
  const senders = [windowsSender(id, 'Odd App'), windowsSender('Other', 'Other App')];
  const { page, main } = await startedPage({ inv: inventory({ senders }) });
  page.find('data-group', 'windows').click();
  assert.equal(page.el('breadcrumb').textContent, 'Sources / Windows notifications');

  page.find('data-sender', id).click();
  assert.deepEqual(page.calls('setEnabled').map((call) => call.args), [['windows', id, false]],
    'the id read back from the markup is the exact sender id');
  assert.equal(page.el('feedback').textContent, 'Applying and verifying your change…');
  assert.equal(page.find('data-sender', 'Other').disabled, true, 'switches are disabled while busy');

  page.el('refresh').dispatch('click');
  assert.equal(main.refresh(), undefined);
  await main.change(inventory().groups[0], senders[1], false);
  assert.equal(page.calls('getInventory').length, 1, 'no inventory check while a change is busy');
  assert.equal(page.calls('setEnabled').length, 1, 'a second change is dropped');

  page.answer('setEnabled', { enabled: false });
  await settle();
  assert.equal(page.calls('getInventory').length, 2, 'the change reads the inventory itself');
  page.answer('getInventory', inventory({ senders: [{ ...senders[0], enabled: false }, senders[1]] }));
  await settle();
  assert.equal(page.el('feedback').textContent, 'Odd App: suppression applied. Setting verified.');
  assert.equal(page.active().getAttribute('data-sender'), id, 'the focus is back on the same switch');
  assert.equal(page.active().getAttribute('aria-checked'), 'false');
});

test('an inventory check overtaken by a change does not report the change as a re-activation', async () => {
  const on = windowsSender('Contoso.Mail', 'Contoso Mail', true);
  const { page } = await startedPage({ inv: inventory({ senders: [on] }) });
  page.find('data-group', 'windows').click();
  page.el('refresh').dispatch('click');
  page.find('data-sender', 'Contoso.Mail').click();
  page.answer('setEnabled', { enabled: false });
  await settle();
  const [, check, changeRead] = page.calls('getInventory');
  changeRead.answered = true;
  changeRead.resolve({ ok: true, value: inventory({ senders: [{ ...on, enabled: false }] }) });
  await settle();
  page.answer('getInventory', inventory({ senders: [on] })); // the check, read before the change
  await settle();
  assert.equal(check.answered, true);
  assert.equal(page.el('permission-watch-label').textContent, 'Permission Watch');
  assert.equal(page.find('data-sender', 'Contoso.Mail').getAttribute('aria-checked'), 'false');
});

test('a failed change re-reads the inventory, so a switch whose file was replaced shows what is saved', async () => {
  const site = (enabled) => ({
    enabled, id: 'https://a.example:443,*', lastNotificationAt: null, lastNotificationPrecision: 'day',
    name: 'a.example', settingSource: 'explicit',
  });
  const cases = [
    { failure: 'Your permissions were changed, but the data that restores them later could not be saved: Access is denied. (os error 5)', saved: false },
    { failure: 'The profile update could not be verified.', saved: false },
    { failure: 'Close Chrome, including background processes, then try again. Your permissions have not been changed.', saved: true },
  ];
  for (const { failure, saved } of cases) {
    const { page } = await startedPage({ inv: inventory({ sites: [site(true)] }) });
    page.find('data-group', 'Chrome:Default').click();
    page.find('data-sender', 'https://a.example:443,*').click();
    page.fail('setEnabled', failure);
    await settle();
    assert.equal(page.calls('getInventory').length, 2, `${failure}: the inventory is read again`);
    page.answer('getInventory', inventory({ sites: [site(saved)] }));
    await settle();
    assert.equal(page.find('data-sender', 'https://a.example:443,*').getAttribute('aria-checked'), String(saved), failure);
    assert.equal(page.el('feedback').textContent, failure);
    assert.equal(page.el('feedback').className, 'error');
    assert.equal(page.el('permission-watch-label').textContent, 'Permission Watch', `${failure}: our own change raises no alert`);
  }
});

test('the switch of a website with an empty pattern changes only that website', async () => {
  const site = (id, name) => ({
    enabled: true, id, lastNotificationAt: null, lastNotificationPrecision: 'day', name, settingSource: 'explicit',
  });
  const { page } = await startedPage({ inv: inventory({ sites: [site('', ''), site('https://a.example:443,*', 'a.example')] }) });
  page.find('data-group', 'Chrome:Default').click();
  page.find('data-sender', '').click();
  assert.equal(page.el('confirm-dialog').open, false);
  assert.deepEqual(page.calls('setEnabled').map((call) => call.args), [['Chrome:Default', '', false]]);
});

test('a group-wide change asks first and reports when nothing had to change', async () => {
  const sites = [1, 2].map((n) => ({
    enabled: false, id: `https://site${n}.example:443,*`, lastNotificationAt: null,
    lastNotificationPrecision: 'day', name: `site${n}.example`, settingSource: 'explicit',
  }));
  const { page } = await startedPage({ inv: inventory({ sites }) });
  page.find('data-group', 'Chrome:Default').click();
  const dialog = page.el('confirm-dialog');

  page.el('content').querySelector('#group-toggle').click();
  assert.equal(dialog.open, true);
  assert.equal(page.el('confirm-title').textContent, 'Activate Chrome Person 1?');
  assert.equal(page.el('confirm-copy').textContent,
    'This changes the 2 listed website permissions in Chrome Person 1. Future websites and other profiles are not affected.'
    + " Previously suppressed sites stay suppressed when restoring Quillmere's changes.");
  assert.equal(page.el('confirm-apply').textContent, 'Activate');
  dialog.close(); // Escape: no return value
  await settle();
  assert.equal(page.calls('setEnabled').length, 0);
  assert.equal(page.el('feedback').hidden, true);

  page.el('content').querySelector('#group-toggle').click();
  dialog.returnValue = 'apply';
  dialog.close();
  await settle();
  assert.deepEqual(page.calls('setEnabled').map((call) => call.args), [['Chrome:Default', null, true]]);
  page.answer('setEnabled', { changed: 0, enabled: true });
  await settle();
  page.answer('getInventory', inventory({ sites }));
  await settle();
  assert.equal(page.el('feedback').textContent,
    'No permissions changed. Use an individual switch to activate a site that was already blocked before Quillmere.');
});

test('clearing the history turns recording off and waits for the running logs request', async () => {
  const page = installPage();
  await loadMain();
  page.answer('getInventory', inventory());
  await settle();
  page.el('nav-logs').dispatch('click');
  assert.equal(page.calls('getLogs').length, 1, 'opening the logs joins the running request');

  page.el('content').querySelector('#clear-history').click();
  const dialog = page.el('confirm-dialog');
  assert.equal(page.el('confirm-title').textContent, 'Clear saved history?');
  dialog.returnValue = 'apply';
  dialog.close();
  await settle();
  assert.equal(page.storage.get('quillmere.recording'), 'false');
  assert.equal(page.calls('clearHistory').length, 0, 'not before the running logs request has ended');

  page.answer('getLogs', { capturedAt: 1, entries: [], warning: null });
  await settle();
  assert.equal(page.calls('clearHistory').length, 1);
  page.answer('clearHistory', { cleared: true });
  await settle();
  assert.deepEqual(page.calls('getLogs')[1].args, [false], 'the following request no longer records');
  page.answer('getLogs', { capturedAt: 2, entries: [], warning: null });
  await settle();
  assert.equal(page.el('feedback').textContent, 'Saved history cleared. Recording is off.');
  assert.equal(page.el('content').querySelector('#recording').getAttribute('aria-checked'), 'false');
});

test('notification text shows as text and searching matches the sender name', async () => {
  const entries = [
    logEntry('n1', 'Contoso.Mail', HOSTILE, '<script>alert(1)</script>'),
    logEntry('n2', 'Unknown.Sender', 'Weekly report'),
  ];
  const { page, main } = await startedPage({ entries });
  page.el('nav-logs').dispatch('click');
  page.answer('getLogs', { capturedAt: 2, entries, warning: null });
  await settle();
  const content = page.el('content');
  assert.ok(!content.innerHTML.includes('<img') && !content.innerHTML.includes('<script'));
  assert.ok(content.innerHTML.includes(main.escape(HOSTILE)));
  assert.equal(main.logSource(entries[0]), 'Contoso Mail');
  assert.equal(main.logSource(entries[1]), 'Unknown.Sender');

  const field = content.querySelector('#search');
  field.focus();
  field.type('CONTOSO m');
  assert.match(content.text, /1 notification NEWEST FIRST/);
  assert.ok(content.querySelectorAll('[data-log]').every((row) => row.getAttribute('data-log') === 'n1'));
  assert.equal(page.active().id, 'search', 'typing keeps the focus in the new search field');
  assert.equal(page.active().selectionStart, 'CONTOSO m'.length);
  assert.equal(main.matches('contoso mail'), true);
  assert.equal(main.matches('weekly report'), false);

  page.find('data-log', 'n1').click();
  const drawer = page.el('notification-drawer');
  assert.equal(drawer.open, true);
  assert.ok(!drawer.innerHTML.includes('<img') && !drawer.innerHTML.includes('<script'));
  assert.match(drawer.text, /From Contoso Mail/);
});

test('a log entry is named by the first Windows sender with its id, or by the id itself', async () => {
  const senders = [
    windowsSender('Contoso.Mail', 'Contoso Mail'),
    windowsSender('Contoso.Mail', 'Second listing'),
    windowsSender('Fabrikam.Unnamed', ''),
    windowsSender('Fabrikam.Unnamed', 'Later name'),
  ];
  const { main } = await startedPage({ inv: inventory({ senders }) });
  const cases = [
    ['Contoso.Mail', 'Contoso Mail'],
    ['Fabrikam.Unnamed', 'Fabrikam.Unnamed'],
    ['Not.Listed', 'Not.Listed'],
  ];
  for (const [sourceId, expected] of cases) {
    assert.equal(main.logSource(logEntry('n', sourceId, 'Title')), expected, sourceId);
  }
});

test('logDate shows month, day and time without the year, and nothing for an impossible time', async () => {
  const { logDate } = await loadWithoutPage();
  const text = logDate(Date.UTC(2031, 4, 6, 12, 30));
  assert.ok(text.length > 0);
  assert.ok(!text.includes('2031'));
  for (const value of [NaN, 9e15, undefined, '12']) assert.equal(logDate(value), '');
});

test('a logs answer arriving during a press leaves the pressed row in place until the press has ended', async () => {
  const first = [logEntry('n1', 'Contoso.Mail', 'Invoice'), logEntry('n2', 'Contoso.Mail', 'Reminder')];
  const later = [logEntry('n0', 'Contoso.Mail', 'Newest'), ...first];
  // What the user does once the answer has come in: press, answer, then these steps.
  const cases = [
    { name: 'the press ends in a click on the row', steps: ['pointerup', 'click'], drawer: true },
    { name: 'the press is dragged off the row', steps: ['pointerup'], drawer: false },
    { name: 'the press is cancelled', steps: ['pointercancel'], drawer: false },
    { name: 'a second press begins before the redraw', steps: ['pointerup', 'pointerdown'], drawer: false, held: true },
  ];
  for (const { name, steps, drawer, held = false } of cases) {
    const { page } = await startedPage({ entries: first });
    page.el('nav-logs').dispatch('click');
    page.answer('getLogs', { capturedAt: 2, entries: first, warning: null });
    await settle();
    const content = page.el('content');
    const row = page.find('data-log', 'n2');

    page.pointer('pointerdown');
    page.tick(10_000);
    page.answer('getLogs', { capturedAt: 3, entries: later, warning: null });
    await settle();
    assert.ok(content.contains(row), `${name}: the row under the press is not replaced`);
    for (const step of steps) {
      assert.ok(content.contains(row), `${name}: the row is still there at ${step}`);
      if (step === 'click') row.click();
      else page.pointer(step);
    }
    const closeButton = page.el('notification-drawer').querySelector('#close-drawer');
    await settle();

    const drawerElement = page.el('notification-drawer');
    assert.equal(drawerElement.open, drawer, name);
    if (drawer) {
      assert.match(drawerElement.text, /Reminder/, `${name}: the drawer shows the pressed row's notification`);
      assert.equal(drawerElement.querySelector('#close-drawer'), closeButton, `${name}: the open drawer is not drawn again`);
      assert.equal(page.active(), closeButton);
    } else {
      assert.equal(content.contains(row), held, `${name}: the answer is drawn once no press is left`);
      assert.match(content.text, held ? /2 notifications/ : /3 notifications/, name);
    }
  }
});
