import { describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { resolveApi } from '../../src/host.js';

// A bridge whose invoke records its calls and fails if it is called as a
// method of `core`, which the native bridge does not promise to support.
function fakeBridge(answer = { ok: true, value: null }) {
  const calls = [];
  const core = {
    invoke(...args) {
      assert.equal(this, undefined, 'invoke must be called on its own');
      calls.push(args);
      return Promise.resolve(answer);
    },
  };
  return { bridge: { core }, calls };
}

describe('resolveApi', () => {
  it('prefers a System.api wrapper over the bridge and returns it unchanged', () => {
    const wrapper = { notifications: {} };
    const { bridge, calls } = fakeBridge();
    const scope = { System: { api: wrapper }, __QUILLMERE__: bridge };
    assert.equal(resolveApi(scope), wrapper);
    assert.deepEqual(calls, []);
  });

  for (const [label, System] of [
    ['System without api', {}],
    ['System with a falsy api', { api: 0 }],
    ['System that is null', null],
  ]) {
    it(`falls through to the bridge for ${label}`, async () => {
      const { bridge, calls } = fakeBridge();
      const api = resolveApi({ System, __QUILLMERE__: bridge });
      await api.notifications.getInventory();
      assert.deepEqual(calls, [['get_inventory']]);
    });
  }

  for (const [label, scope] of [
    ['an empty scope', {}],
    ['a bridge without core', { __QUILLMERE__: {} }],
    ['a bridge whose invoke is not a function', { __QUILLMERE__: { core: { invoke: 'x' } } }],
  ]) {
    it(`throws the host error for ${label}`, () => {
      assert.throws(
        () => resolveApi(scope),
        (error) =>
          error instanceof Error &&
          error.message.includes('scripts/run') &&
          error.message.includes('System.api.notifications.getSettings()'),
      );
    });
  }

  it('builds a new host API on every call, so a wrapper installed later wins', () => {
    const { bridge } = fakeBridge();
    const scope = { __QUILLMERE__: bridge };
    const first = resolveApi(scope);
    assert.notEqual(resolveApi(scope), first);
    scope.System = { api: { notifications: {} } };
    assert.equal(resolveApi(scope), scope.System.api);
  });

  it('looks in the page global scope when no scope is given', () => {
    const { bridge, calls } = fakeBridge();
    globalThis.__QUILLMERE__ = bridge;
    try {
      resolveApi().notifications.clearHistory();
      assert.deepEqual(calls, [['clear_notification_history']]);
    } finally {
      delete globalThis.__QUILLMERE__;
    }
  });
});

describe('bridge host API', () => {
  const cases = [
    ['getSettings', [], ['get_notification_settings']],
    ['getInventory', [], ['get_inventory']],
    ['setEnabled', ['windows', 'Contoso.Mail', false], ['set_source_enabled', { groupId: 'windows', senderId: 'Contoso.Mail', enabled: false }]],
    ['setEnabled', ['Chrome:Default', null, true], ['set_source_enabled', { groupId: 'Chrome:Default', senderId: null, enabled: true }]],
    ['getLogs', [], ['get_notification_logs', { record: false }]],
    ['getLogs', [true], ['get_notification_logs', { record: true }]],
    ['clearHistory', [], ['clear_notification_history']],
    ['openSettings', [], ['open_notification_settings']],
  ];

  for (const [method, args, expected] of cases) {
    it(`${method}(${args.map((arg) => JSON.stringify(arg)).join(', ')}) invokes ${expected[0]}`, async () => {
      const { bridge, calls } = fakeBridge();
      await resolveApi({ __QUILLMERE__: bridge }).notifications[method](...args);
      assert.deepEqual(calls, [expected]);
      // The argument object's member order is what the bridge serialises.
      if (expected[1]) assert.deepEqual(Object.keys(calls[0][1]), Object.keys(expected[1]));
    });
  }

  it('sends a null sender id as a present member, not a missing one', async () => {
    const { bridge, calls } = fakeBridge();
    await resolveApi({ __QUILLMERE__: bridge }).notifications.setEnabled('windows', null, true);
    assert.equal(JSON.stringify(calls[0][1]), '{"groupId":"windows","senderId":null,"enabled":true}');
  });

  it('returns the promise of invoke itself', () => {
    const promise = Promise.resolve({ ok: true, value: 1 });
    const api = resolveApi({ __QUILLMERE__: { core: { invoke: () => promise } } });
    assert.equal(api.notifications.getInventory(), promise);
  });
});
