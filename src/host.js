// The only page module that knows how the page is hosted. Everything else
// reaches the native side through the host API returned here.

const HOST_UNAVAILABLE =
  'No Quillmere host is available to this page. Open it through the development start ' +
  'command (scripts/run), or inside a wrapper that provides ' +
  'System.api.notifications.getSettings().';

// Resolved anew on every call, never cached: a wrapper installed after the
// page has loaded is picked up by the next command.
export function resolveApi(scope = globalThis) {
  const wrapperApi = scope.System?.api;
  if (wrapperApi) {
    return wrapperApi;
  }
  const invoke = scope.__QUILLMERE__?.core?.invoke;
  if (invoke && typeof invoke === 'function') {
    return bridgeApi(invoke);
  }
  throw new Error(HOST_UNAVAILABLE);
}

// The bridge's invoke is called on its own, not as a method of `core`, and
// its promise is handed back untouched so a refusal by the bridge reaches the
// caller as the bridge gave it.
function bridgeApi(invoke) {
  return {
    notifications: {
      getSettings: () => invoke('get_notification_settings'),
      getInventory: () => invoke('get_inventory'),
      setEnabled: (groupId, senderId, enabled) =>
        invoke('set_source_enabled', { groupId, senderId, enabled }),
      getLogs: (record = false) => invoke('get_notification_logs', { record }),
      clearHistory: () => invoke('clear_notification_history'),
      openSettings: () => invoke('open_notification_settings'),
    },
  };
}
