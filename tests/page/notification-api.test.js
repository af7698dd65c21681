import { afterEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';

import {
  callNotificationApi,
  enabledSenders,
  getNotificationSettings,
  sortedSenders,
} from '../../src/notification-api.js';

const FALLBACK = 'The operation could not be completed.';
const UNSUPPORTED = 'This host does not support this feature yet.';

function installWrapper(notifications) {
  globalThis.System = { api: { notifications } };
}

function installBridge(invoke) {
  globalThis.__QUILLMERE__ = { core: { invoke } };
}

afterEach(() => {
  delete globalThis.System;
  delete globalThis.__QUILLMERE__;
});

describe('callNotificationApi answers', () => {
  const resolved = [
    ['an ok envelope gives its value', { ok: true, value: { groups: [] } }, { groups: [] }],
    ['an ok envelope with null value gives null', { ok: true, value: null }, null],
    ['an ok envelope without value gives nothing', { ok: true }, undefined],
    ['a non-boolean ok is no envelope', { ok: 'false', value: 1 }, { ok: 'false', value: 1 }],
    ['a bare value passes whole', [1, 2], [1, 2]],
    ['a null answer passes', null, null],
    ['a missing answer passes', undefined, undefined],
  ];
  for (const [label, answer, expected] of resolved) {
    it(label, async () => {
      installWrapper({ getInventory: async () => answer });
      assert.deepEqual(await callNotificationApi('getInventory'), expected);
    });
  }

  const rejected = [
    ['the envelope message, unchanged', { ok: false, error: { message: 'Sender was not found. Refresh the list.' } }, 'Sender was not found. Refresh the list.'],
    ['a message beside a code', { ok: false, error: { code: 'NOTIFICATION_SETTINGS_UNAVAILABLE', message: ' os fault ' } }, ' os fault '],
    ['the fallback for an empty message', { ok: false, error: { message: '' } }, FALLBACK],
    ['the fallback for a missing message', { ok: false, error: {} }, FALLBACK],
    ['the fallback for a missing error', { ok: false }, FALLBACK],
    ['the fallback for a null error', { ok: false, error: null }, FALLBACK],
  ];
  for (const [label, answer, message] of rejected) {
    it(`ok false rejects with ${label}`, async () => {
      installWrapper({ getInventory: () => answer });
      await assert.rejects(callNotificationApi('getInventory'), (error) => {
        assert.ok(error instanceof Error);
        assert.equal(error.message, message);
        return true;
      });
    });
  }
});

describe('callNotificationApi hosts', () => {
  it('calls a wrapper method with its notifications object as owner and the arguments unchanged', async () => {
    const notifications = {
      setEnabled(...args) {
        assert.equal(this, notifications);
        return { ok: true, value: args };
      },
    };
    installWrapper(notifications);
    assert.deepEqual(await callNotificationApi('setEnabled', 'windows', null, false), ['windows', null, false]);
  });

  it('does not fall back to the bridge when the wrapper lacks the method', async () => {
    let bridgeCalls = 0;
    installBridge(async () => {
      bridgeCalls += 1;
      return { ok: true, value: 1 };
    });
    installWrapper({});
    await assert.rejects(callNotificationApi('getInventory'), { message: UNSUPPORTED });
    assert.equal(bridgeCalls, 0);
  });

  for (const [label, api] of [
    ['a wrapper without notifications', { version: 1 }],
    ['a member that is not a function', { notifications: { getLogs: { ok: true } } }],
  ]) {
    it(`rejects ${label} with the unsupported text`, async () => {
      globalThis.System = { api };
      await assert.rejects(callNotificationApi('getLogs', true), { message: UNSUPPORTED });
    });
  }

  it('rejects with the host error when no host is present', async () => {
    await assert.rejects(callNotificationApi('getInventory'), (error) => {
      assert.match(error.message, /scripts\/run/);
      return true;
    });
  });

  it('passes a host rejection through exactly as given', async () => {
    const refusal = { reason: 'invalid args', code: 7 };
    installBridge(() => Promise.reject(refusal));
    await assert.rejects(callNotificationApi('getInventory'), (error) => {
      assert.equal(error, refusal);
      return true;
    });
  });

  it('goes through the bridge and unwraps its envelope', async () => {
    const calls = [];
    installBridge(async (...args) => {
      calls.push(args);
      return { ok: true, value: { changed: 2, enabled: true } };
    });
    assert.deepEqual(await callNotificationApi('setEnabled', 'Edge:Default', null, true), { changed: 2, enabled: true });
    assert.deepEqual(calls, [['set_source_enabled', { groupId: 'Edge:Default', senderId: null, enabled: true }]]);
  });
});

describe('sortedSenders', () => {
  it('orders by name with numeric, case- and accent-blind comparison, then by id', () => {
    const group = {
      senders: [
        { id: 'b', name: 'App 10' },
        { id: 'z', name: 'école' },
        { id: 'c', name: 'App 9' },
        { id: 'y', name: 'Ecole' },
        { id: 'a', name: 'app 9' },
      ],
    };
    const native = group.senders.map((sender) => sender.id);
    assert.deepEqual(sortedSenders(group).map((sender) => sender.id), ['a', 'c', 'b', 'y', 'z']);
    assert.deepEqual(group.senders.map((sender) => sender.id), native, 'native order must be kept');
  });

  it('keeps native order for senders equal on name and id', () => {
    const first = { id: 'same', name: 'Mail', n: 1 };
    const second = { id: 'same', name: 'MAIL', n: 2 };
    assert.deepEqual(sortedSenders({ senders: [first, second] }), [first, second]);
  });

  it('gives a new empty list for a group without senders', () => {
    assert.deepEqual(sortedSenders({}), []);
  });
});

describe('getNotificationSettings', () => {
  const snapshot = { source: 'windows-registry', senders: [{ id: 'a', name: 'A', enabled: true }] };

  it('unwraps the settings envelope', async () => {
    const api = { notifications: { getSettings: async () => ({ ok: true, value: snapshot }) } };
    assert.deepEqual(await getNotificationSettings(api), snapshot);
  });

  it('resolves the page host when no api is given', async () => {
    installBridge(async (command) => (command === 'get_notification_settings' ? { ok: true, value: snapshot } : null));
    assert.deepEqual(await getNotificationSettings(), snapshot);
  });

  const failures = [
    ['a host without getSettings', { notifications: {} }, 'This wrapper does not support notification settings yet.'],
    ['an api without notifications', {}, 'This wrapper does not support notification settings yet.'],
    ['a failure envelope', { notifications: { getSettings: () => ({ ok: false, error: { code: 'NOTIFICATION_SETTINGS_UNAVAILABLE', message: 'denied' } }) } }, 'denied'],
    ['a failure envelope without message', { notifications: { getSettings: () => ({ ok: false, error: { code: 'NOTIFICATION_SETTINGS_UNAVAILABLE' } }) } }, 'Windows notification settings could not be read.'],
    ['a value without senders', { notifications: { getSettings: () => ({ ok: true, value: { source: 'x' } }) } }, 'The host returned invalid notification settings.'],
    ['a null value', { notifications: { getSettings: () => ({ ok: true, value: null }) } }, 'The host returned invalid notification settings.'],
    ['senders that are not a list', { notifications: { getSettings: () => ({ senders: 'a' }) } }, 'The host returned invalid notification settings.'],
  ];
  for (const [label, api, message] of failures) {
    it(`rejects ${label}`, async () => {
      await assert.rejects(getNotificationSettings(api), { message });
    });
  }

  it('accepts a bare snapshot from a wrapper without envelopes', async () => {
    const api = { notifications: { getSettings: () => snapshot } };
    assert.equal(await getNotificationSettings(api), snapshot);
  });
});

describe('enabledSenders', () => {
  it('keeps exactly the enabled senders, sorted by name', () => {
    const senders = [
      { id: '1', name: 'Zune', enabled: true },
      { id: '2', name: 'Mail', enabled: false },
      { id: '3', name: 'alarm', enabled: true },
      { id: '4', name: 'Chat', enabled: 'true' },
    ];
    assert.deepEqual(enabledSenders({ senders }).map((sender) => sender.id), ['3', '1']);
    assert.deepEqual(senders.map((sender) => sender.id), ['1', '2', '3', '4']);
  });
});
