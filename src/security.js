import { threatRules } from './threat-rules.js';

// ---------------------------------------------------------------------------
// Threat screening

// The white space that separates words in notification text. Runs of it count
// as one blank so that line breaks and no-break spaces never hide a phrase.
const WHITE_SPACE_RUN = /[\t\n\v\f\r \u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000\uFEFF]+/g;
const EDGE_BLANK = /^ | $/g;
const METACHARACTER = /[.*+?^${}()|[\]\\]/g;

const RULES_NOT_A_LIST = 'Threat rules must be a list.';
const INVALID_RULE = 'Invalid or duplicate threat rule: ';

function asText(value) {
  return value === null || value === undefined ? '' : String(value);
}

function normalize(value) {
  return asText(value).normalize('NFKC').replace(WHITE_SPACE_RUN, ' ').replace(EDGE_BLANK, '');
}

// Deliberately without the `u` flag: then `\b` knows only ASCII word
// characters, and case-insensitive matching never pairs a non-ASCII character
// with an ASCII one. No `g` flag either, so a pattern keeps no position and one
// compiled pattern serves every entry.
//
// All phrases of a list share one pattern: a text holds one of the phrases as a
// whole word sequence exactly when `\b(?:a|b)\b` matches it, since the search
// tries every alternative at every position. One pass over the text per list
// instead of one per phrase keeps a redraw over hundreds of entries cheap.
function anyPhrasePattern(phrases) {
  if (phrases.length === 0) {
    return null;
  }
  const alternatives = phrases.map((phrase) => normalize(phrase).replace(METACHARACTER, '\\$&'));
  return new RegExp(`\\b(?:${alternatives.join('|')})\\b`, 'i');
}

function isPhrase(value) {
  return typeof value === 'string' && normalize(value) !== '';
}

// Index loops rather than every(): a hole in a list is a missing element.
function isPhraseList(value) {
  if (!Array.isArray(value)) {
    return false;
  }
  for (let index = 0; index < value.length; index += 1) {
    if (!isPhrase(value[index])) {
      return false;
    }
  }
  return true;
}

function isPhraseGroups(value) {
  if (!Array.isArray(value) || value.length === 0) {
    return false;
  }
  for (let index = 0; index < value.length; index += 1) {
    const group = value[index];
    if (!isPhraseList(group) || group.length === 0) {
      return false;
    }
  }
  return true;
}

function isValidRule(rule, seenIds) {
  return (
    Boolean(rule) &&
    typeof rule.id === 'string' &&
    rule.id !== '' &&
    !seenIds.has(rule.id) &&
    typeof rule.enabled === 'boolean' &&
    typeof rule.explanation === 'string' &&
    normalize(rule.explanation) !== '' &&
    rule.language === 'en' &&
    isPhraseGroups(rule.allOf) &&
    isPhraseList(rule.excludeAny)
  );
}

function ruleLabel(rule) {
  if (!rule || rule.id === null || rule.id === undefined || rule.id === '') {
    return '(missing ID)';
  }
  return String(rule.id);
}

function compileRule(rule) {
  return {
    ...rule,
    required: rule.allOf.map(anyPhrasePattern),
    excluded: anyPhrasePattern(rule.excludeAny),
  };
}

function flags(rule, text) {
  return (
    rule.enabled &&
    rule.required.every((pattern) => pattern.test(text)) &&
    !(rule.excluded && rule.excluded.test(text))
  );
}

export function createThreatScanner(rules) {
  if (!Array.isArray(rules)) {
    throw new Error(RULES_NOT_A_LIST);
  }
  const seenIds = new Set();
  const compiled = [];
  for (let index = 0; index < rules.length; index += 1) {
    const rule = rules[index];
    if (!isValidRule(rule, seenIds)) {
      throw new Error(INVALID_RULE + ruleLabel(rule));
    }
    seenIds.add(rule.id);
    compiled.push(compileRule(rule));
  }
  return function scan(entry) {
    // Title and body are read as one text so a phrase may span the join.
    const text = normalize(`${asText(entry?.title)} ${asText(entry?.body)}`);
    return compiled.filter((rule) => flags(rule, text)).map((rule) => rule.explanation);
  };
}

export const scanNotification = createThreatScanner(threatRules);

// ---------------------------------------------------------------------------
// Permission watch

const SECURITY_STORAGE_KEY = 'quillmere.security';
const GLOBAL_SWITCH_NAME = 'All Windows notifications';
const ALERT_LIMIT = 100;

export function permissionKey(groupId, senderId = null) {
  return JSON.stringify([groupId, senderId]);
}

function observation(group, senderId, name, enabled) {
  return {
    key: permissionKey(group.id, senderId),
    groupId: group.id,
    senderId,
    name,
    groupName: group.name,
    enabled,
  };
}

// A group that failed to read says nothing about its permissions, so it is
// skipped rather than read as "everything vanished".
export function observedPermissions(inventory) {
  const groups = Array.isArray(inventory?.groups) ? inventory.groups : [];
  const observations = [];
  for (const group of groups) {
    if (!group || group.error) {
      continue;
    }
    if (group.kind === 'windows' && typeof group.globalEnabled === 'boolean') {
      observations.push(observation(group, null, GLOBAL_SWITCH_NAME, group.globalEnabled));
    }
    const senders = Array.isArray(group.senders) ? group.senders : [];
    for (const sender of senders) {
      if (sender && typeof sender.enabled === 'boolean') {
        observations.push(observation(group, sender.id, sender.name, sender.enabled));
      }
    }
  }
  return observations;
}

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// Alerts only for off -> on changes that the page did not make itself. A key
// seen for the first time has no "off" to compare with, so it never alerts.
export function observePermissions(state, inventory, authorisedKeys = [], now = Date.now()) {
  const baseline = isPlainObject(state?.baseline) ? { ...state.baseline } : {};
  let alerts = Array.isArray(state?.alerts) ? [...state.alerts] : [];
  const authorised = new Set(authorisedKeys ?? []);
  const withoutKey = (key) => alerts.filter((alert) => alert?.key !== key);

  for (const seen of observedPermissions(inventory)) {
    const previous = Object.hasOwn(baseline, seen.key) ? baseline[seen.key] : undefined;
    const isAuthorised = authorised.has(seen.key);
    if (previous?.enabled === false && seen.enabled === true && !isAuthorised) {
      alerts = withoutKey(seen.key);
      alerts.unshift({ ...seen, detectedAt: now, lastSeenOffAt: previous.observedAt });
    }
    if (seen.enabled === false || isAuthorised) {
      alerts = withoutKey(seen.key);
    }
    baseline[seen.key] = { enabled: seen.enabled, observedAt: now };
  }

  return { baseline, alerts: alerts.slice(0, ALERT_LIMIT) };
}

export function changedPermissionKeys(before, after) {
  const earlier = new Map();
  for (const seen of observedPermissions(before)) {
    earlier.set(seen.key, seen.enabled);
  }
  return observedPermissions(after)
    .filter((seen) => earlier.has(seen.key) && earlier.get(seen.key) !== seen.enabled)
    .map((seen) => seen.key);
}

// The page never writes anything but this shape; anything else in storage is
// treated like unreadable text, and the watch builds a fresh baseline.
function isSecurityState(value) {
  return (
    isPlainObject(value) &&
    isPlainObject(value.baseline) &&
    Array.isArray(value.alerts) &&
    value.alerts.every(isPlainObject)
  );
}

export function loadSecurityState() {
  try {
    const text = globalThis.localStorage.getItem(SECURITY_STORAGE_KEY);
    if (text === null || text === undefined) {
      return {};
    }
    const state = JSON.parse(text);
    return isSecurityState(state) ? state : {};
  } catch {
    return {};
  }
}

// Reports failure instead of throwing: the watch keeps working in memory when
// storage is unavailable or full, and the caller decides what to tell the user.
export function saveSecurityState(state) {
  try {
    globalThis.localStorage.setItem(SECURITY_STORAGE_KEY, JSON.stringify(state));
    return true;
  } catch {
    return false;
  }
}
