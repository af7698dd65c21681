import { afterEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';

import {
  changedPermissionKeys,
  loadSecurityState,
  observedPermissions,
  observePermissions,
  permissionKey,
  saveSecurityState,
} from '../../src/security.js';

const GLOBAL = '["windows",null]';
const T1 = 1_700_000_000_000;
const T2 = T1 + 60_000;
const T3 = T2 + 60_000;

const sender = (id, enabled, name = `Name of ${id}`) => ({ id, name, enabled, settingSource: 'explicit' });

function windowsGroup(globalEnabled, senders) {
  return { globalEnabled, id: 'windows', kind: 'windows', name: 'Windows notifications', note: '', senders, supported: true, warning: null };
}

function chromeGroup(profile, senders, error = null) {
  const id = `Chrome:${profile}`;
  return { browser: 'Chrome', error, id, kind: 'browser', name: `Chrome ${profile}`, note: '', process: 'chrome', senders, supported: error === null };
}

const inventory = (...groups) => ({ capturedAt: 0, globalEnabled: null, groups, senders: [], source: 'windows-registry', warnings: [] });
const key = (groupId, senderId) => JSON.stringify([groupId, senderId]);
const alertKeys = (state) => state.alerts.map((alert) => alert.key);

describe('permissionKey', () => {
  const cases = [
    [['windows'], GLOBAL],
    [['windows', null], GLOBAL],
    [['windows', 'Contoso.Mail'], '["windows","Contoso.Mail"]'],
    [['Chrome:Profile 1', 'https://[*.]exämple.com:443'], '["Chrome:Profile 1","https://[*.]exämple.com:443"]'],
    [['g', 'say "hi"\\'], '["g","say \\"hi\\"\\\\"]'],
  ];
  for (const [args, expected] of cases) {
    it(`${JSON.stringify(args)} -> ${expected}`, () => {
      assert.equal(permissionKey(...args), expected);
    });
  }
});

describe('observedPermissions', () => {
  it('lists the global switch first, then senders, in inventory order', () => {
    const firefox = { browser: 'Firefox', error: null, id: 'Firefox:abc.default', kind: 'browser', name: 'Firefox abc.default', senders: [sender('https://a.example', false)], supported: false };
    const seen = observedPermissions(inventory(
      windowsGroup(true, [sender('B', false), sender('A', 'yes'), sender('C', true)]),
      chromeGroup('Broken', [sender('https://x.example', true)], 'unexpected end of file'),
      firefox,
      chromeGroup('Default', [sender('https://b.example', true)]),
    ));
    assert.deepEqual(seen, [
      { key: GLOBAL, groupId: 'windows', senderId: null, name: 'All Windows notifications', groupName: 'Windows notifications', enabled: true },
      { key: key('windows', 'B'), groupId: 'windows', senderId: 'B', name: 'Name of B', groupName: 'Windows notifications', enabled: false },
      { key: key('windows', 'C'), groupId: 'windows', senderId: 'C', name: 'Name of C', groupName: 'Windows notifications', enabled: true },
      { key: key('Firefox:abc.default', 'https://a.example'), groupId: 'Firefox:abc.default', senderId: 'https://a.example', name: 'Name of https://a.example', groupName: 'Firefox abc.default', enabled: false },
      { key: key('Chrome:Default', 'https://b.example'), groupId: 'Chrome:Default', senderId: 'https://b.example', name: 'Name of https://b.example', groupName: 'Chrome Default', enabled: true },
    ]);
  });

  it('gives no global observation when the switch could not be read', () => {
    assert.deepEqual(observedPermissions(inventory(windowsGroup(null, []))), []);
  });

  it('copes with missing groups and sender lists', () => {
    assert.deepEqual(observedPermissions({}), []);
    assert.deepEqual(observedPermissions(inventory({ id: 'Chrome:X', kind: 'browser', name: 'X', error: null })), []);
  });
});

describe('observePermissions', () => {
  const threeSenders = (aEnabled = true, bEnabled = false) =>
    inventory(windowsGroup(true, [sender('A', aEnabled), sender('B', bEnabled), sender('C', true)]));

  it('raises nothing on first start and records every key with one time', () => {
    const state = observePermissions({}, threeSenders(), [], T1);
    assert.deepEqual(state.alerts, []);
    assert.deepEqual(Object.keys(state.baseline), [GLOBAL, key('windows', 'A'), key('windows', 'B'), key('windows', 'C')]);
    for (const entry of Object.values(state.baseline)) assert.equal(entry.observedAt, T1);
    assert.deepEqual(state.baseline[key('windows', 'B')], { enabled: false, observedAt: T1 });
  });

  it('alerts when a permission seen off is seen on, and ends it when seen off again', () => {
    const first = observePermissions({}, threeSenders(true, false), [], T1);
    const second = observePermissions(first, threeSenders(true, true), [], T2);
    assert.equal(JSON.stringify(second.alerts), JSON.stringify([{
      key: key('windows', 'B'), groupId: 'windows', senderId: 'B', name: 'Name of B',
      groupName: 'Windows notifications', enabled: true, detectedAt: T2, lastSeenOffAt: T1,
    }]));
    const third = observePermissions(second, threeSenders(true, true), [], T3);
    assert.deepEqual(third.alerts, second.alerts, 'a permission still on keeps its alert');
    const fourth = observePermissions(third, threeSenders(true, false), [], T3 + 1);
    assert.deepEqual(fourth.alerts, []);
  });

  it('names the global switch alert after the Windows group', () => {
    const off = observePermissions({}, inventory(windowsGroup(false, [])), [], T1);
    const on = observePermissions(off, inventory(windowsGroup(true, [])), [], T2);
    assert.equal(on.alerts[0].key, GLOBAL);
    assert.equal(on.alerts[0].name, 'All Windows notifications');
    assert.equal(on.alerts[0].groupName, 'Windows notifications');
    assert.equal(on.alerts[0].senderId, null);
  });

  it('raises nothing for an authorised activation and ends an alert on an authorised change', () => {
    const off = observePermissions({}, threeSenders(false, false), [], T1);
    const authorisedOn = observePermissions(off, threeSenders(false, true), [key('windows', 'B')], T2);
    assert.deepEqual(authorisedOn.alerts, []);

    const alerted = observePermissions(off, threeSenders(true, true), [], T2);
    assert.deepEqual(alertKeys(alerted), [key('windows', 'B'), key('windows', 'A')]);
    const stillOn = observePermissions(alerted, threeSenders(true, true), new Set([key('windows', 'A')]), T3);
    assert.deepEqual(alertKeys(stillOn), [key('windows', 'B')]);
  });

  it('authorising only the global switch still reports a sender turned on elsewhere', () => {
    const before = observePermissions({}, inventory(windowsGroup(false, [sender('A', false)])), [], T1);
    const after = observePermissions(before, inventory(windowsGroup(true, [sender('A', true)])), [GLOBAL], T2);
    assert.deepEqual(alertKeys(after), [key('windows', 'A')]);
  });

  it('moves a key that goes off and on again to the front with a fresh alert', () => {
    let state = observePermissions({}, threeSenders(false, false), [], T1);
    state = observePermissions(state, threeSenders(true, false), [], T2);
    state = observePermissions(state, threeSenders(true, true), [], T2 + 1);
    assert.deepEqual(alertKeys(state), [key('windows', 'B'), key('windows', 'A')]);
    state = observePermissions(state, threeSenders(false, true), [], T3);
    state = observePermissions(state, threeSenders(true, true), [], T3 + 1);
    assert.deepEqual(alertKeys(state), [key('windows', 'A'), key('windows', 'B')]);
    assert.equal(state.alerts[0].lastSeenOffAt, T3);
    assert.equal(state.alerts[0].detectedAt, T3 + 1);
  });

  it('keeps one alert per key when an alert is still listed for a key seen off', () => {
    const stale = { key: key('windows', 'A'), enabled: true, detectedAt: T1, lastSeenOffAt: T1 - 1 };
    const other = { key: key('windows', 'Z'), enabled: true, detectedAt: T1, lastSeenOffAt: T1 - 1 };
    const state = { baseline: { [key('windows', 'A')]: { enabled: false, observedAt: T2 } }, alerts: [other, stale] };
    const next = observePermissions(state, inventory(windowsGroup(null, [sender('A', true)])), [], T3);
    assert.deepEqual(alertKeys(next), [key('windows', 'A'), key('windows', 'Z')]);
    assert.equal(next.alerts[0].lastSeenOffAt, T2);
  });

  it('keeps the state of keys that an inventory does not show', () => {
    const off = observePermissions({}, inventory(
      windowsGroup(false, [sender('Gone', false)]),
      chromeGroup('Default', [sender('https://a.example', false)]),
    ), [], T1);
    const missing = observePermissions(off, inventory(
      windowsGroup(null, []),
      chromeGroup('Default', [sender('https://a.example', true)], 'Preferences could not be read'),
    ), [], T2);
    assert.deepEqual(missing, off);

    const back = observePermissions(missing, inventory(
      windowsGroup(true, [sender('Gone', true)]),
      chromeGroup('Default', [sender('https://a.example', true)]),
    ), [], T3);
    assert.deepEqual(alertKeys(back), [key('Chrome:Default', 'https://a.example'), key('windows', 'Gone'), GLOBAL]);
    for (const alert of back.alerts) assert.equal(alert.lastSeenOffAt, T1);
  });

  it('reports a Firefox website turned on, although the page cannot change it', () => {
    const firefox = (enabled) => ({ browser: 'Firefox', error: null, id: 'Firefox:p', kind: 'browser', name: 'Firefox p', senders: [sender('https://f.example', enabled)], supported: false });
    const state = observePermissions(observePermissions({}, inventory(firefox(false)), [], T1), inventory(firefox(true)), [], T2);
    assert.deepEqual(alertKeys(state), [key('Firefox:p', 'https://f.example')]);
  });

  it('keeps the newest 100 alerts', () => {
    const old = Array.from({ length: 100 }, (_, index) => ({ key: key('windows', `old${index}`), enabled: true }));
    const state = { baseline: { [key('windows', 'A')]: { enabled: false, observedAt: T1 } }, alerts: old };
    const next = observePermissions(state, inventory(windowsGroup(null, [sender('A', true)])), [], T2);
    assert.equal(next.alerts.length, 100);
    assert.equal(next.alerts[0].key, key('windows', 'A'));
    assert.equal(next.alerts[99].key, key('windows', 'old98'));
  });

  it('leaves the given state unchanged', () => {
    const state = observePermissions({}, threeSenders(false, false), [], T1);
    const copy = structuredClone(state);
    const frozen = deepFreeze(state);
    observePermissions(frozen, threeSenders(true, true), [], T2);
    observePermissions(frozen, threeSenders(false, false), [key('windows', 'A')], T2);
    assert.deepEqual(state, copy);
  });

  it('starts afresh from a missing or malformed state and defaults its time to now', () => {
    for (const state of [undefined, null, {}, { baseline: null, alerts: 'none' }]) {
      const before = Date.now();
      const next = observePermissions(state, threeSenders());
      assert.deepEqual(next.alerts, []);
      const observedAt = next.baseline[GLOBAL].observedAt;
      assert.ok(observedAt >= before && observedAt <= Date.now());
    }
  });

  it('tolerates a broken baseline entry', () => {
    const state = { baseline: { [key('windows', 'A')]: null }, alerts: [] };
    const next = observePermissions(state, threeSenders(), [], T1);
    assert.deepEqual(next.alerts, []);
    assert.deepEqual(next.baseline[key('windows', 'A')], { enabled: true, observedAt: T1 });
  });
});

describe('changedPermissionKeys', () => {
  it('returns keys whose state differs, in the order of the later inventory', () => {
    const before = inventory(
      windowsGroup(false, [sender('A', false), sender('B', true)]),
      chromeGroup('Default', [sender('https://x.example', false), sender('https://y.example', false)]),
      chromeGroup('Broken', [], 'cannot read'),
    );
    const after = inventory(
      chromeGroup('Default', [sender('https://y.example', true), sender('https://x.example', true), sender('https://new.example', true)]),
      windowsGroup(false, [sender('B', true), sender('A', true)]),
      chromeGroup('Broken', [sender('https://z.example', true)]),
    );
    assert.deepEqual(changedPermissionKeys(before, after), [
      key('Chrome:Default', 'https://y.example'),
      key('Chrome:Default', 'https://x.example'),
      key('windows', 'A'),
    ]);
  });

  it('lets the later of two observations of one key win in the earlier inventory', () => {
    const twice = inventory(chromeGroup('P', [sender('s', false)]), chromeGroup('P', [sender('s', true)]));
    assert.deepEqual(changedPermissionKeys(twice, inventory(chromeGroup('P', [sender('s', true)]))), []);
  });

  it('authorises only the changed keys of the profile a group-wide change was made to', () => {
    const before = inventory(
      chromeGroup('Default', [sender('https://a.example', false), sender('https://b.example', true)]),
      chromeGroup('Work', [sender('https://w.example', false)]),
    );
    const after = inventory(
      chromeGroup('Default', [sender('https://a.example', true), sender('https://b.example', true)]),
      chromeGroup('Work', [sender('https://w.example', true)]),
    );
    const authorised = changedPermissionKeys(before, after).filter((k) => JSON.parse(k)[0] === 'Chrome:Default');
    assert.deepEqual(authorised, [key('Chrome:Default', 'https://a.example')]);
    const state = observePermissions(observePermissions({}, before, [], T1), after, authorised, T2);
    assert.deepEqual(alertKeys(state), [key('Chrome:Work', 'https://w.example')]);
  });
});

describe('stored state', () => {
  class FakeStorage {
    constructor(items = {}) {
      this.items = new Map(Object.entries(items));
      this.refuseWrites = false;
    }
    getItem(name) {
      return this.items.has(name) ? this.items.get(name) : null;
    }
    setItem(name, value) {
      if (this.refuseWrites) throw new Error('QuotaExceededError');
      this.items.set(name, String(value));
    }
  }

  const install = (storage) => {
    Object.defineProperty(globalThis, 'localStorage', { value: storage, configurable: true, writable: true });
    return storage;
  };
  afterEach(() => {
    delete globalThis.localStorage;
  });

  it('survives a restart, so a change made while closed is noticed', () => {
    const storage = install(new FakeStorage());
    const seenOff = observePermissions(loadSecurityState(), inventory(windowsGroup(true, [sender('A', false)])), [], T1);
    assert.equal(saveSecurityState(seenOff), true);
    assert.equal(
      storage.getItem('quillmere.security'),
      `{"baseline":{"[\\"windows\\",null]":{"enabled":true,"observedAt":${T1}},"[\\"windows\\",\\"A\\"]":{"enabled":false,"observedAt":${T1}}},"alerts":[]}`,
    );

    const restarted = loadSecurityState();
    const next = observePermissions(restarted, inventory(windowsGroup(true, [sender('A', true)])), [], T2);
    assert.deepEqual(alertKeys(next), [key('windows', 'A')]);
    assert.equal(saveSecurityState(next), true);
    const stored = storage.getItem('quillmere.security');
    assert.ok(stored.endsWith(`"alerts":[{"key":"[\\"windows\\",\\"A\\"]","groupId":"windows","senderId":"A","name":"Name of A","groupName":"Windows notifications","enabled":true,"detectedAt":${T2},"lastSeenOffAt":${T1}}]}`));
    assert.deepEqual(loadSecurityState(), next);
  });

  const broken = [
    ['text that is not JSON', '{"baseline":'],
    ['JSON null', 'null'],
    ['a list', '[]'],
    ['a number', '42'],
    ['a baseline that is a list', '{"baseline":[],"alerts":[]}'],
    ['a missing baseline', '{"alerts":[]}'],
    ['alerts that are not a list', '{"baseline":{},"alerts":{}}'],
    ['a missing alerts list', '{"baseline":{}}'],
    ['an alert that is not an object', '{"baseline":{},"alerts":[null]}'],
  ];
  for (const [label, text] of broken) {
    it(`starts from an empty state for ${label}`, () => {
      install(new FakeStorage({ 'quillmere.security': text }));
      const state = loadSecurityState();
      assert.deepEqual(state, {});
      // The watch builds a new baseline from it without raising anything.
      const next = observePermissions(state, inventory(windowsGroup(true, [])), [], T1);
      assert.deepEqual(next, { baseline: { [GLOBAL]: { enabled: true, observedAt: T1 } }, alerts: [] });
    });
  }

  it('starts from an empty state when nothing is stored or storage cannot be read', () => {
    install(new FakeStorage());
    assert.deepEqual(loadSecurityState(), {});
    install({ getItem() { throw new Error('SecurityError'); } });
    assert.deepEqual(loadSecurityState(), {});
    delete globalThis.localStorage;
    assert.deepEqual(loadSecurityState(), {});
  });

  it('reports a refused write and keeps working on the state in memory', () => {
    const storage = install(new FakeStorage());
    storage.refuseWrites = true;
    const off = observePermissions(loadSecurityState(), inventory(windowsGroup(false, [])), [], T1);
    assert.equal(saveSecurityState(off), false);
    const on = observePermissions(off, inventory(windowsGroup(true, [])), [], T2);
    assert.deepEqual(alertKeys(on), [GLOBAL]);
    assert.equal(storage.getItem('quillmere.security'), null);
    storage.refuseWrites = false;
    assert.equal(saveSecurityState(on), true);
    assert.deepEqual(loadSecurityState(), on);
  });
});

function deepFreeze(value) {
  if (value && typeof value === 'object') {
    Object.values(value).forEach(deepFreeze);
    Object.freeze(value);
  }
  return value;
}
