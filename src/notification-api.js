import { resolveApi } from './host.js';

const UNSUPPORTED_FEATURE = 'This host does not support this feature yet.';
const OPERATION_FAILED = 'The operation could not be completed.';
const SETTINGS_UNSUPPORTED = 'This wrapper does not support notification settings yet.';
const SETTINGS_UNREADABLE = 'Windows notification settings could not be read.';
const SETTINGS_INVALID = 'The host returned invalid notification settings.';

// Turns a host answer into its value. Only an exact boolean `ok` marks a
// result envelope; anything else is a wrapper's bare value and passes whole.
function unwrapAnswer(answer, fallbackMessage) {
  if (answer === null || answer === undefined) {
    return answer;
  }
  if (answer.ok === false) {
    const message = answer.error?.message;
    throw new Error(typeof message === 'string' && message !== '' ? message : fallbackMessage);
  }
  if (answer.ok === true) {
    return answer.value;
  }
  return answer;
}

// A host's own rejection is passed on as it came: it need not be an Error.
export async function callNotificationApi(method, ...args) {
  const notifications = resolveApi().notifications;
  if (!notifications || typeof notifications[method] !== 'function') {
    throw new Error(UNSUPPORTED_FEATURE);
  }
  const answer = await notifications[method](...args);
  return unwrapAnswer(answer, OPERATION_FAILED);
}

// Display order only: the group's own list stays in native order because
// other readers of the inventory depend on it.
export function sortedSenders(group) {
  const senders = Array.isArray(group?.senders) ? [...group.senders] : [];
  const byName = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });
  const byId = new Intl.Collator();
  return senders.sort((a, b) => byName.compare(a?.name, b?.name) || byId.compare(a?.id, b?.id));
}

export async function getNotificationSettings(api = resolveApi()) {
  const notifications = api?.notifications;
  if (!notifications || typeof notifications.getSettings !== 'function') {
    throw new Error(SETTINGS_UNSUPPORTED);
  }
  const answer = await notifications.getSettings();
  const settings = unwrapAnswer(answer, SETTINGS_UNREADABLE);
  if (!settings || typeof settings !== 'object' || !Array.isArray(settings.senders)) {
    throw new Error(SETTINGS_INVALID);
  }
  return settings;
}

export function enabledSenders(settings) {
  const senders = Array.isArray(settings?.senders) ? settings.senders : [];
  const byName = new Intl.Collator();
  return senders
    .filter((sender) => sender?.enabled === true)
    .sort((a, b) => byName.compare(a.name, b.name));
}
