// Page controller: keeps the interface state, draws every screen as markup from it and runs
// the page's actions against the native commands.
import { callNotificationApi as call, sortedSenders } from './notification-api.js';
import {
  scanNotification,
  permissionKey,
  observePermissions,
  changedPermissionKeys,
  loadSecurityState,
  saveSecurityState,
} from './security.js';

const RECORDING_KEY = 'quillmere.recording';
const INVENTORY_INTERVAL_MS = 4 * 60 * 60 * 1000;
const LOGS_INTERVAL_MS = 10 * 1000;
const SAVE_FAILED = 'Permission checks work this session, but their history could not be saved.';
const NO_MESSAGE = 'The operation could not be completed.';

// Element handles of the fixed frame; found once at start-up.
let content = null;
let feedback = null;
let drawer = null;
let refreshButton = null;

let snapshot = null;
let page = 'sources';
let groupId = null;
let search = '';
let filter = 'all';
let entries = [];
let selectedLog = null;
let selectedEntry = null;
let logReturn = null;
let logsLoaded = false;
let logsError = '';
let busy = false;
let logsPromise = null;
let inventoryPromise = null;
let recording = true;
let securityState = {};
let permissionCheckedAt = null;
let monitorError = '';
let drawerBackdropPressed = false;
// Whether a pointer is pressed on the page, and whether a logs answer's redraw waits for it.
let pointerPressed = false;
let logsRedrawHeld = false;
// Whether the feedback line still shows the failure of an inventory check: a later check that
// succeeds takes it away, but never a message that something else has put there since.
let checkFailureShown = false;
// Counts the inventories that changes have accepted; an inventory check compares it to tell
// whether its own answer has been overtaken by a change.
let changeInventories = 0;

// ---------------------------------------------------------------------------
// Shared helpers

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escape(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

export function svg(shapes) {
  return `<svg viewBox="0 0 24 24" aria-hidden="true">${shapes}</svg>`;
}

export const icons = {
  windows: svg('<path d="M3 4h8v7H3zM14 4h7v7h-7zM3 14h8v7H3zM14 14h7v7h-7z"/>'),
  browser: svg('<circle cx="12" cy="12" r="9"/><path d="M3 12h18M12 3c5 5 5 13 0 18-5-5-5-13 0-18"/>'),
  chevron: svg('<path d="m9 5 7 7-7 7"/>'),
  back: svg('<path d="m14 5-7 7 7 7"/>'),
  log: svg('<path d="M6 3h12v18H6zM9 8h6M9 12h6M9 16h4"/>'),
};
const closeIcon = svg('<path d="m6 6 12 12M18 6 6 18"/>');

export function group() {
  return snapshot?.groups?.find((candidate) => candidate.id === groupId);
}

// The test behind `matches`, with the search text lower-cased once for a whole list rather than
// again for every row; an empty search keeps every row without reading it.
function matcher() {
  const needle = search.toLocaleLowerCase();
  if (needle === '') return () => true;
  return (text) => String(text ?? '').toLocaleLowerCase().includes(needle);
}

export function matches(text) {
  return matcher()(text);
}

function plural(count, one, many) {
  return `${count} ${count === 1 ? one : many}`;
}

// Whatever a failed call threw, the user gets a sentence to read.
function messageOf(error) {
  if (error && typeof error.message === 'string' && error.message) return error.message;
  if (typeof error === 'string' && error) return error;
  return NO_MESSAGE;
}

const logDateFormat = new Intl.DateTimeFormat(undefined, {
  month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit',
});
const receivedFormat = new Intl.DateTimeFormat(undefined, {
  year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit',
});
const dayFormat = new Intl.DateTimeFormat(undefined, {
  year: 'numeric', month: 'short', day: 'numeric', timeZone: 'UTC',
});

// A time that is not a real date would make the formatter throw and break the whole redraw,
// so it is shown as empty text.
function formatTime(format, ms) {
  const date = new Date(typeof ms === 'number' ? ms : NaN);
  return Number.isNaN(date.getTime()) ? '' : format.format(date);
}

export function logDate(ms) {
  return formatTime(logDateFormat, ms);
}

// The Windows senders' names by id, made once per drawn list: looking each entry's sender up in
// the whole sender list made a list of entries cost entries times senders. The first sender with
// an id names it, as a search from the start of the list would find.
function senderNames() {
  const names = new Map();
  const senders = Array.isArray(snapshot?.senders) ? snapshot.senders : [];
  for (const sender of senders) {
    if (!names.has(sender?.id)) names.set(sender?.id, sender?.name);
  }
  return names;
}

function sourceName(names, entry) {
  const name = names.get(entry.sourceId);
  return name ? name : entry.sourceId;
}

export function logSource(entry) {
  return sourceName(senderNames(), entry);
}

export function threats() {
  const found = [];
  for (const entry of entries) {
    const reasons = scanNotification(entry);
    if (reasons.length > 0) found.push({ entry, reasons });
  }
  return found;
}

function alerts() {
  return Array.isArray(securityState?.alerts) ? securityState.alerts : [];
}

export function showMessage(message, error = false) {
  checkFailureShown = false;
  feedback.hidden = !message;
  feedback.className = error ? 'error' : '';
  feedback.textContent = message;
  const copy = drawer.querySelector('#drawer-feedback');
  if (copy) {
    copy.hidden = !message;
    copy.className = error ? 'drawer-feedback error' : 'drawer-feedback';
    copy.textContent = message;
  }
}

export function heading(title, description, action = '') {
  return `<div class="page-heading"><div><h1 tabindex="-1">${escape(title)}</h1>`
    + `<p>${escape(description)}</p></div>${action}</div>`;
}

const FILTERS = [['all', 'All permissions'], ['on', 'Allowed'], ['off', 'Suppressed']];

export function searchBox(placeholder, filters = false) {
  const label = escape(placeholder);
  let markup = `<div class="toolbar"><input type="search" class="search" id="search" aria-label="${label}"`
    + ` placeholder="${label}" value="${escape(search)}">`;
  if (filters) {
    const options = FILTERS.map(([value, text]) =>
      `<option value="${value}"${value === filter ? ' selected' : ''}>${text}</option>`).join('');
    markup += `<select class="filters" id="filter" aria-label="Filter notification permissions">${options}</select>`;
  }
  return `${markup}</div>`;
}

// ---------------------------------------------------------------------------
// Rendering

function activeScreen() {
  return page === 'log-detail' ? (logReturn?.page || 'logs') : page;
}

function breadcrumbText(screen) {
  if (screen === 'permissions') return 'Permission Watch';
  if (screen === 'security') return 'Threat Scan';
  if (page === 'logs' || page === 'log-detail') return 'All tracked notifications';
  if (groupId) return `Sources / ${group()?.name ?? ''}`;
  return 'Your notification sources';
}

function countLabel(label, count) {
  return count > 0 ? `${label} (${count})` : label;
}

function noteFocus() {
  const active = document.activeElement;
  if (!active || active === document.body) return {};
  const id = active.id || '';
  return {
    search: id === 'search',
    caret: id === 'search' ? active.selectionStart : null,
    recording: id === 'recording',
    log: active.getAttribute('data-log'),
    sender: active.getAttribute('data-sender'),
    contentId: content.contains(active) ? id : '',
    drawerId: page === 'log-detail' && drawer.contains(active) ? id : '',
  };
}

function tryFocus(element, options) {
  if (!element || element.disabled) return false;
  element.focus(options);
  return document.activeElement === element;
}

function byAttribute(root, name, value) {
  if (value === null || value === undefined) return null;
  return [...root.querySelectorAll(`[${name}]`)].find((el) => el.getAttribute(name) === value) ?? null;
}

function byIdWithin(root, id) {
  const element = id ? document.getElementById(id) : null;
  return element && root.contains(element) ? element : null;
}

// The new search field and recording switch stand where the old ones stood, so giving them the
// focus back needs no scrolling, and focusing without it spares a layout in the middle of the
// redraw.
function restoreFocus(noted) {
  const still = { preventScroll: true };
  if (noted.search) {
    const field = content.querySelector('#search');
    if (tryFocus(field, still)) {
      if (noted.caret !== null && noted.caret !== undefined) field.setSelectionRange(noted.caret, noted.caret);
      return;
    }
  }
  if (noted.recording && tryFocus(content.querySelector('#recording'), still)) return;
  if (noted.contentId && noted.contentId !== 'search'
    && tryFocus(byIdWithin(content, noted.contentId), still)) return;
  if (tryFocus(byAttribute(content, 'data-sender', noted.sender), still)) return;
  if ((page === 'logs' || page === 'security')
    && tryFocus(byAttribute(content, 'data-log', noted.log), still)) return;
  if (page === 'log-detail' && noted.drawerId) tryFocus(byIdWithin(drawer, noted.drawerId), still);
}

const NAV = [['nav-sources', 'sources'], ['nav-logs', 'logs'], ['nav-security', 'security'], ['nav-permissions', 'permissions']];

// The findings of one redraw reach the navigation label, the summary banners and the Threat Scan
// screen alike: scanning every entry once per redraw rather than once for each of them.
function screenMarkup(screen, findings) {
  if (screen === 'permissions') return renderPermissionWatch();
  if (screen === 'security') return renderSecurity(findings);
  if (screen === 'logs') return renderLogs(findings);
  return groupId ? renderGroup() : renderSources(findings);
}

export function render() {
  const noted = noteFocus();
  const drawerTop = page === 'log-detail' && drawer.open ? drawer.scrollTop : 0;
  const screen = activeScreen();
  for (const [id, navScreen] of NAV) {
    const button = document.getElementById(id);
    const selected = navScreen === screen;
    button.classList.toggle('selected', selected);
    button.setAttribute('aria-current', selected ? 'page' : 'false');
  }
  const findings = threats();
  document.getElementById('threat-scan-label').textContent = countLabel('Threat Scan', findings.length);
  document.getElementById('permission-watch-label').textContent = countLabel('Permission Watch', alerts().length);
  document.getElementById('breadcrumb').textContent = breadcrumbText(screen);
  content.setAttribute('aria-busy', snapshot === null ? 'true' : 'false');
  if (snapshot === null) return;
  // The drawer is drawn before the content area: giving it back its scroll offset needs a layout,
  // which then covers the drawer alone rather than a whole new screen as well.
  if (page === 'log-detail') {
    drawer.innerHTML = renderLogDetail();
    if (drawerTop > 0) drawer.scrollTop = drawerTop;
    const copy = drawer.querySelector('#drawer-feedback');
    if (copy) {
      copy.hidden = feedback.hidden;
      copy.textContent = feedback.textContent;
      copy.classList.toggle('error', feedback.classList.contains('error'));
    }
  }
  content.innerHTML = screenMarkup(screen, findings);
  bind();
  restoreFocus(noted);
}

export function navigate(next, nextGroupId = null) {
  page = next;
  groupId = nextGroupId;
  search = '';
  filter = 'all';
  selectedLog = null;
  showMessage('');
  // Scrolled to the top first, the new screen is drawn with no row above the window; the heading
  // is then in view, so focusing it needs no scrolling.
  window.scrollTo(0, 0);
  render();
  content.querySelector('h1')?.focus({ preventScroll: true });
  if (next === 'logs' || next === 'security') loadLogs();
}

// ---------------------------------------------------------------------------
// Sources list and group screen

function allowedCount(source) {
  return source.senders.filter((sender) => sender.enabled).length;
}

function groupSubtitle(source) {
  const allowed = allowedCount(source);
  if (source.error) return 'Could not read this profile';
  if (source.warning) return 'Some Windows settings could not be read';
  if (source.kind === 'windows' && source.globalEnabled === false) return 'All Windows notifications are suppressed';
  if (source.supported === false) return `${allowed} allowed · manage in browser settings`;
  return `${allowed} allowed · ${source.senders.length - allowed} suppressed`;
}

function groupRow(source) {
  const count = source.error ? '—' : source.senders.length;
  const countName = source.error ? 'Count unavailable' : `${source.senders.length} listed senders`;
  return `<button type="button" class="group-row" data-group="${escape(source.id)}">`
    + `<span class="source-icon">${source.kind === 'windows' ? icons.windows : icons.browser}</span>`
    + `<span class="group-text"><span class="group-name">${escape(source.name)}</span>`
    + `<span class="group-subtitle">${escape(groupSubtitle(source))}</span></span>`
    + `<span class="count" aria-label="${escape(countName)}">${escape(count)}</span>`
    + `<span class="chevron">${icons.chevron}</span></button>`;
}

function listLabel(left, right) {
  return `<div class="list-label"><span>${escape(left)}</span><span>${escape(right)}</span></div>`;
}

function emptyBlock(title, sentence, icon = '') {
  return `<div class="empty">${icon}<strong>${escape(title)}</strong>${escape(sentence)}</div>`;
}

export function renderSources(findings = threats()) {
  const match = matcher();
  const shown = (snapshot.groups ?? []).filter((source) => match(source.name));
  return securitySummary(findings)
    + heading('Notification sources', 'Choose a source to manage the notifications it can send.')
    + searchBox('Find a browser or source…')
    + listLabel('SOURCE', 'LISTED SENDERS')
    + `<div class="group-list">${shown.map(groupRow).join('')}</div>`
    + (shown.length === 0 ? '<div class="empty">No sources match your search.</div>' : '')
    + '<p class="footnote">Counts represent saved app or website permissions, not received messages.'
    + ' Profiles appear when they are found on this device.</p>';
}

// The state of the group toggle: its label, whether it activates, and whether it can be used.
function groupToggleState(source) {
  if (source.kind === 'windows') {
    if (typeof source.globalEnabled !== 'boolean') return { label: 'Windows state unknown', activate: false, usable: false };
    return source.globalEnabled
      ? { label: 'Suppress Windows', activate: false, usable: true }
      : { label: 'Activate Windows', activate: true, usable: true };
  }
  const hasSenders = source.senders.length > 0;
  const allOff = hasSenders && source.senders.every((sender) => !sender.enabled);
  return allOff
    ? { label: 'Activate listed sites', activate: true, usable: true }
    : { label: 'Suppress listed sites', activate: false, usable: hasSenders };
}

function groupToggle(source) {
  const state = groupToggleState(source);
  const disabled = !state.usable || busy;
  return `<button type="button" id="group-toggle"${state.activate ? ' class="primary"' : ''}`
    + `${disabled ? ' disabled' : ''}>${state.label}</button>`;
}

function senderDetail(source, sender) {
  if (sender.nameResolved === false) return 'Windows has not provided a display name';
  if (sender.settingSource === 'default') return 'Allowed by Windows default';
  if (source.kind === 'windows') return 'Windows app notification permission';
  return 'Saved website permission';
}

export function senderLastNotification(sender) {
  const at = sender.lastNotificationAt;
  const date = typeof at === 'number' && at > 0 ? new Date(at) : null;
  const available = date !== null && !Number.isNaN(date.getTime());
  const day = sender.lastNotificationPrecision === 'day';
  let markup = `<div class="sender-last"><span class="last-label">Last notification${available && day ? ' · day only' : ''}</span>`;
  if (!available) return `${markup}<span class="last-unavailable">No date available</span></div>`;
  const iso = date.toISOString();
  markup += day
    ? `<time dir="auto" datetime="${escape(iso.slice(0, 10))}" title="Latest day with browser-recorded notifications; exact time unavailable">${escape(dayFormat.format(date))}</time>`
    : `<time dir="auto" datetime="${escape(iso)}" title="Last notification time recorded by Windows">${escape(receivedFormat.format(date))}</time>`;
  return `${markup}</div>`;
}

function senderRow(source, sender) {
  const technical = source.kind === 'windows'
    ? `<details class="sender-technical"><summary>Sender details</summary><div class="sender-detail">${escape(sender.id)}</div></details>`
    : '';
  const toggle = source.supported
    ? `<button type="button" class="switch" role="switch" aria-checked="${sender.enabled === true}"`
      + ` aria-label="Allow notifications from ${escape(sender.name)}" data-sender="${escape(sender.id)}"${busy ? ' disabled' : ''}></button>`
    : '';
  return '<div class="sender-row with-last-date">'
    + `<div class="sender-copy"><div class="sender-name">${escape(sender.name)}</div>`
    + `<div class="sender-detail">${escape(senderDetail(source, sender))}</div>${technical}</div>`
    + senderLastNotification(sender)
    + `<span class="switch-label">${sender.enabled === true ? 'Allowed' : 'Suppressed'}</span>`
    + `${toggle}</div>`;
}

function passesFilter(sender) {
  if (filter === 'on') return sender.enabled === true;
  if (filter === 'off') return sender.enabled === false;
  return true;
}

export function renderGroup() {
  const source = group();
  if (!source) return heading('Source unavailable', 'This profile is no longer available. Refresh your sources.');
  const windows = source.kind === 'windows';
  const total = source.senders.length;
  let markup = `<button type="button" class="back subtle" id="back">${icons.back}Back to sources</button>`
    + heading(source.name, `${total} listed ${windows ? 'apps' : 'websites'} · sorted by name`,
      source.supported ? groupToggle(source) : '')
    + `<div class="notice${source.error ? ' warning' : ''}">${escape(source.error || source.note)}`
    + `${windows ? ' Last notification dates reflect Windows’ saved records, even when the message itself is no longer available.' : ''}</div>`;
  if (source.warning) markup += `<div class="notice warning">${escape(source.warning)} Refresh to check again.</div>`;
  if (windows && source.globalEnabled === false) {
    markup += '<div class="notice warning">Windows notifications are suppressed globally. Individual preferences below are preserved;'
      + ' activating Windows restores delivery for allowed apps.</div>';
  }
  const match = matcher();
  const shown = sortedSenders(source)
    .filter((sender) => match(`${sender.name} ${sender.id}`) && passesFilter(sender));
  markup += searchBox(windows ? 'Find an app…' : 'Find a website…', true)
    + listLabel(windows ? 'APP' : 'WEBSITE', 'PERMISSION')
    + `<div class="group-list">${shown.map((sender) => senderRow(source, sender)).join('')}</div>`;
  if (shown.length === 0) {
    markup += total > 0
      ? emptyBlock('No matching sources', 'Try a different search or filter.')
      : emptyBlock('No saved notification senders', 'New sources will appear here after their notification permissions are saved.');
  }
  if (windows) markup += '<button type="button" class="subtle" id="open-settings">Open Windows notification settings</button>';
  return markup;
}

// ---------------------------------------------------------------------------
// Logs screen and notification drawer

function logRow(entry, names) {
  return `<button type="button" class="log-row${entry.id === selectedLog ? ' selected' : ''}" data-log="${escape(entry.id)}">`
    + `<span class="log-top"><span class="log-source">${escape(sourceName(names, entry))}</span>`
    + `<span class="log-time">${escape(logDate(entry.timestamp))}</span></span>`
    + `<span class="log-title">${escape(entry.title)}</span></button>`;
}

export function renderLogs(findings = threats()) {
  const names = senderNames();
  const match = matcher();
  const shown = entries.filter((entry) => match([sourceName(names, entry), entry.title, entry.body].join(' ')));
  const footnote = recording
    ? 'Checking every 10 seconds. Saved history is kept for 30 days.'
    : 'History recording is off. Windows records are shown without saving their contents.';
  let list = '';
  if (logsError) list += `<div class="notice warning">${escape(logsError)} Use Refresh to try again.</div>`;
  list += shown.map((entry) => logRow(entry, names)).join('');
  if (shown.length === 0 && !logsError) {
    list += logsLoaded
      ? emptyBlock('No notifications to show', 'Notifications will appear here when Windows retains them. Enable history to keep records after Windows removes them.', icons.log)
      : emptyBlock('Reading notification records…', 'Checking the records available on this device.', icons.log);
  }
  return securitySummary(findings)
    + heading('Notification logs', 'Investigate notifications retained by Windows and saved in your local history.')
    + '<div class="log-controls"><div class="record-label">'
    + `<button type="button" id="recording" class="switch" role="switch" aria-checked="${recording}" aria-labelledby="recording-label"></button>`
    + '<span id="recording-label">Save notification details while the app is running</span></div>'
    + '<button type="button" class="subtle" id="clear-history">Clear saved history</button></div>'
    + `<p class="footnote">${footnote} Coverage is best effort; notifications cleared between checks can be missed.</p>`
    + searchBox('Search messages or senders…')
    + listLabel(plural(shown.length, 'notification', 'notifications'), 'NEWEST FIRST')
    + `<div class="logs-layout"><div>${list}</div></div>`;
}

const BROWSER_WORDS = /chrome|edge|firefox|brave/i;

function windowsGroup() {
  return snapshot?.groups?.find((candidate) => candidate.id === 'windows');
}

function drawerAction(entry, source) {
  const windows = windowsGroup();
  const sender = windows?.senders?.find((candidate) => candidate.id === entry.sourceId);
  let markup = '<section class="notification-action" aria-labelledby="notification-action-title">'
    + '<h2 id="notification-action-title">Notifications from this source</h2>';
  if (!sender) {
    return `${markup}<p>This notification cannot be matched to an app setting. Choose a source to investigate its notification settings.</p>`
      + '<button type="button" id="log-investigate">View notification sources</button></section>';
  }
  const on = sender.enabled === true;
  markup += `<p>Notifications from ${escape(source)} are ${on ? 'on' : 'off'}. This setting affects all notifications from this Windows sender, not just this message.</p>`;
  if (windows.globalEnabled === false) {
    markup += '<div class="notice warning">All Windows notifications are currently off. Turning this source on will not resume delivery until Windows notifications are turned back on.</div>';
  }
  return `${markup}<button type="button" id="log-toggle" class="primary"${busy ? ' disabled' : ''}>`
    + `Turn ${on ? 'off' : 'on'} notifications from ${escape(source)}</button></section>`;
}

export function renderLogDetail() {
  const entry = selectedEntry;
  if (!entry) return heading('Notification unavailable', 'Return to the logs to choose another notification.');
  const source = logSource(entry);
  const browser = BROWSER_WORDS.test(`${entry.sourceId ?? ''} ${source ?? ''}`);
  const reasons = scanNotification(entry);
  let article = '';
  if (reasons.length > 0) {
    article += '<div class="notice warning threat-reasons"><strong>Worth investigating</strong>'
      + `<ul>${reasons.map((reason) => `<li>${escape(reason)}</li>`).join('')}</ul>`
      + '<p>This wording can also appear in legitimate notifications. A flag is not proof of a threat.</p></div>';
  }
  article += `<p class="notification-message">${entry.body ? escape(entry.body) : 'This notification has no message text.'}</p>`
    + '<dl class="notification-metadata">'
    + `<div><dt>Received</dt><dd>${escape(formatTime(receivedFormat, entry.timestamp))}</dd></div>`
    + `<div><dt>Source</dt><dd>${escape(source)}</dd></div></dl>`;
  if (browser) {
    article += '<div class="notice">Website and profile unknown. Windows identified the browser, but did not verify which website or profile sent this notification.</div>';
  }
  article += '<details class="sender-technical"><summary>Technical details</summary><dl class="notification-metadata">'
    + `<div><dt>Windows sender ID</dt><dd>${escape(entry.sourceId)}</dd></div>`
    + `<div><dt>Record stored by</dt><dd>${entry.origin === 'recorded' ? 'Quillmere' : 'Windows'}</dd></div></dl></details>`
    + drawerAction(entry, source);
  return '<div class="drawer-header"><span>Notification details</span>'
    + `<button type="button" class="drawer-close" id="close-drawer" aria-label="Close notification details">${closeIcon}</button></div>`
    + '<div class="drawer-content"><div class="page-heading"><div>'
    + `<h1 id="drawer-title" tabindex="-1">${entry.title ? escape(entry.title) : 'Notification details'}</h1>`
    + `<p>From ${escape(source)}</p></div></div>`
    + '<div id="drawer-feedback" class="drawer-feedback" role="status" aria-live="polite" hidden></div>'
    + `<article class="notification-detail" aria-label="Notification message">${article}</article></div>`;
}

export function openLog(id) {
  const entry = entries.find((candidate) => candidate.id === id);
  if (!entry) return;
  logReturn = { scrollY: window.scrollY, id, page };
  selectedLog = id;
  selectedEntry = { ...entry };
  page = 'log-detail';
  showMessage('');
  render();
  drawer.showModal();
  // The page stops scrolling, and loses its scroll bar, before the drawer is scrolled to its top:
  // that scroll lays the page out once, at the width it keeps while the drawer is open.
  document.body.classList.add('drawer-open');
  drawer.scrollTop = 0;
  drawer.querySelector('#close-drawer')?.focus({ preventScroll: true });
}

export function backToLogs() {
  page = logReturn?.page || 'logs';
  showMessage('');
  // The screen behind is drawn while the drawer still covers it, so the redraw reads the layout
  // the page already has; closing the drawer and giving the page its scroll bar back then cost one
  // layout, made by the scroll below.
  render();
  drawer.close();
  document.body.classList.remove('drawer-open');
  const row = byAttribute(content, 'data-log', logReturn?.id);
  (row ?? content.querySelector('h1'))?.focus({ preventScroll: true });
  window.scrollTo(0, logReturn?.scrollY ?? 0);
  selectedEntry = null;
}

function outsideDrawer(event) {
  const rect = drawer.getBoundingClientRect();
  return event.clientX < rect.left || event.clientX > rect.right
    || event.clientY < rect.top || event.clientY > rect.bottom;
}

const FOCUSABLE = 'button:not([disabled]), summary, a[href], input:not([disabled]), select:not([disabled]), [tabindex="0"]';

function trapTab(event) {
  if (event.key !== 'Tab') return;
  const focusable = [...drawer.querySelectorAll(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
  if (focusable.length === 0) return;
  const first = focusable[0];
  const last = focusable[focusable.length - 1];
  if (event.shiftKey && document.activeElement === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && document.activeElement === last) {
    event.preventDefault();
    first.focus();
  }
}

function attachDrawer() {
  drawer.addEventListener('cancel', (event) => {
    event.preventDefault();
    backToLogs();
  });
  drawer.addEventListener('keydown', trapTab);
  drawer.addEventListener('pointerdown', (event) => {
    drawerBackdropPressed = event.target === drawer && outsideDrawer(event);
  });
  drawer.addEventListener('click', (event) => {
    const close = drawerBackdropPressed && event.target === drawer && outsideDrawer(event);
    drawerBackdropPressed = false;
    if (close) backToLogs();
  });
}

// ---------------------------------------------------------------------------
// Threat Scan and Permission Watch

export function securitySummary(found = threats()) {
  const findings = found.length;
  const alertCount = alerts().length;
  let markup = '';
  if (findings > 0) {
    markup += `<div class="security-summary"><span>${findings} ${findings === 1 ? 'notification needs' : 'notifications need'} review</span>`
      + '<button type="button" id="review-security">Threat Scan</button></div>';
  }
  if (alertCount > 0) {
    markup += `<div class="security-summary"><span>${plural(alertCount, 'permission', 'permissions')} became enabled again</span>`
      + '<button type="button" id="review-permissions">Permission Watch</button></div>';
  }
  return markup;
}

function scanButton(label) {
  return `<button type="button" id="scan-now"${inventoryPromise || busy ? ' disabled' : ''}>${label}</button>`;
}

function findingArticle({ entry, reasons }, names) {
  return '<article class="security-finding">'
    + `<h3>${entry.title ? escape(entry.title) : 'Notification'}</h3>`
    + `<p>${escape(sourceName(names, entry))} · ${escape(logDate(entry.timestamp))}</p>`
    + `<ul>${reasons.map((reason) => `<li>${escape(reason)}</li>`).join('')}</ul>`
    + `<button type="button" data-log="${escape(entry.id)}">Review notification</button></article>`;
}

export function renderSecurity(findings = threats()) {
  let section = `<h2>Notification threat scan (${findings.length})</h2>`
    + '<p>Screening available message text for English-language scam patterns. Legitimate messages can be flagged,'
    + ' and unflagged messages are not guaranteed safe. Website and profile identity may be unavailable.</p>';
  if (logsError) section += `<div class="notice warning">${escape(logsError)}</div>`;
  if (findings.length > 0) {
    const names = senderNames();
    section += findings.map((finding) => findingArticle(finding, names)).join('');
  } else {
    section += `<p class="security-empty">${logsLoaded
      ? 'No suspicious wording found in the available messages. This is not a security guarantee.'
      : 'Reading available notifications…'}</p>`;
  }
  return heading('Threat Scan', 'Review notifications with suspicious wording.', scanButton('Scan now'))
    + '<p class="security-explanation">Checks run on this device. Flags are reasons to investigate, not proof of a threat.'
    + ' Nothing is blocked automatically.</p>'
    + `<section class="security-section">${section}</section>`;
}

// The alert's group and the permission's present state in the snapshot (undefined when unknown).
function alertTarget(alert) {
  const source = snapshot?.groups?.find((candidate) => candidate.id === alert.groupId);
  if (!source) return {};
  if (alert.senderId === null) return { source, current: source.globalEnabled };
  const sender = source.senders?.find((candidate) => candidate.id === alert.senderId);
  return { source, sender, current: sender?.enabled };
}

function alertArticle(alert) {
  const { source, current } = alertTarget(alert);
  const first = source && source.supported && current === true
    ? `<button type="button" class="primary" data-reblock="${escape(alert.key)}"${busy ? ' disabled' : ''}>Turn off again</button>`
    : '<span>Open the source to check its current setting.</span>';
  return '<article class="security-finding">'
    + `<h3>${escape(alert.name)}</h3>`
    + `<p>${escape(alert.groupName)} · Detected ${escape(logDate(alert.detectedAt))}</p>`
    + '<p>This permission was previously off and is now on. Quillmere did not initiate this change. We cannot identify who changed it.</p>'
    + `<div class="finding-actions">${first}`
    + `<button type="button" data-alert-source="${escape(alert.groupId)}">View source</button>`
    + `<button type="button" class="subtle" data-dismiss-alert="${escape(alert.key)}">Dismiss</button></div></article>`;
}

export function renderPermissionWatch() {
  const list = alerts();
  let section = `<h2>Permissions enabled again (${list.length})</h2>`
    + '<p>Checked at startup, every 4 hours while Quillmere is open, and when you choose Check now, Scan now, or Refresh.'
    + ` Last checked ${escape(logDate(permissionCheckedAt))}.`
    + ' Changes while Quillmere is closed can be noticed on the next launch; changes between checks may be missed.</p>';
  if (monitorError) section += `<div class="notice warning" role="status">${escape(monitorError)}</div>`;
  section += list.length > 0
    ? list.map(alertArticle).join('')
    : '<p class="security-empty">No permissions have been seen changing from off to on unexpectedly.</p>';
  return heading('Permission Watch', 'See notification permissions that became enabled again.', scanButton('Check now'))
    + '<p class="security-explanation">Nothing is changed automatically. Review the source before turning it off again.</p>'
    + `<section class="security-section">${section}</section>`;
}

function turnOffAgain(key) {
  const alert = alerts().find((candidate) => candidate.key === key);
  if (!alert) return;
  const { source, sender } = alertTarget(alert);
  if (!source) return;
  if (alert.senderId === null) change(source, null, false);
  else if (sender) change(source, sender, false);
}

function dismissAlert(key) {
  securityState = { ...securityState, alerts: alerts().filter((alert) => alert.key !== key) };
  // When storage refuses, the alert stays dismissed for this session; the next accepted
  // inventory saves again.
  saveSecurityState(securityState);
  render();
}

// ---------------------------------------------------------------------------
// Permission watch state

function acceptInventory(inventory, authorised = []) {
  const now = Date.now();
  securityState = observePermissions(securityState, inventory, authorised, now);
  monitorError = saveSecurityState(securityState) ? '' : SAVE_FAILED;
  snapshot = inventory;
  permissionCheckedAt = now;
}

// ---------------------------------------------------------------------------
// Actions

function readRecording() {
  try {
    return localStorage.getItem(RECORDING_KEY) !== 'false';
  } catch {
    return true;
  }
}

// The switch keeps working for this session when the flag cannot be stored.
function storeRecording(value) {
  try {
    localStorage.setItem(RECORDING_KEY, String(value));
  } catch {
    // Nothing to tell the user: the choice still applies until the page closes.
  }
}

function scanButtonState() {
  const scan = content.querySelector('#scan-now');
  if (scan) scan.disabled = busy;
}

function showLoadFailure() {
  content.setAttribute('aria-busy', 'false');
  content.innerHTML = emptyBlock('Could not load notification sources', 'Use Refresh to try again.');
}

export function refresh() {
  if (inventoryPromise) return inventoryPromise;
  if (busy) return undefined;
  refreshButton.disabled = true;
  inventoryPromise = (async () => {
    try {
      try {
        const changesBefore = changeInventories;
        const inventory = await call('getInventory');
        // An answer requested before a change but arriving after the change's own inventory still
        // shows the old state; accepting it would report the user's own suppression as a
        // permission turned on again by something else.
        if (changesBefore === changeInventories) acceptInventory(inventory);
        if (checkFailureShown) showMessage('');
        render();
      } catch (error) {
        const message = messageOf(error);
        monitorError = `Permission check failed: ${message}`;
        showMessage(message, true);
        checkFailureShown = true;
        if (snapshot === null) showLoadFailure();
        return;
      }
      await loadLogs();
    } finally {
      refreshButton.disabled = false;
      inventoryPromise = null;
      scanButtonState();
    }
  })();
  return inventoryPromise;
}

function logsShown() {
  return page === 'logs' || page === 'security';
}

// A redraw replaces every row, and a row replaced between the press and the release of a click
// gets no click at all: the drawer does not open, and Chromium then sends the next press to the
// document instead of the row under it. Logs answers come every 10 seconds whatever the user is
// doing, so their redraw waits until the press has ended.
function drawLogsAnswer() {
  if (!logsShown()) return;
  if (pointerPressed) logsRedrawHeld = true;
  else render();
}

function notePress() {
  pointerPressed = true;
}

function endPress() {
  pointerPressed = false;
  if (!logsRedrawHeld) return;
  logsRedrawHeld = false;
  // The release's click is dispatched in the same task as the release, so the held redraw comes
  // after it: by then the click may have opened the drawer, or a new press may have begun.
  setTimeout(drawLogsAnswer, 0);
}

export function loadLogs() {
  if (logsPromise) return logsPromise;
  logsPromise = (async () => {
    try {
      const answer = await call('getLogs', recording);
      if (page !== 'log-detail') entries = Array.isArray(answer?.entries) ? answer.entries : [];
      logsLoaded = true;
      logsError = answer?.warning ?? '';
    } catch (error) {
      logsError = messageOf(error);
    } finally {
      logsPromise = null;
      drawLogsAnswer();
    }
  })();
  return logsPromise;
}

function changeConfirmation(source, enabled) {
  const verb = enabled ? 'Activate' : 'Suppress';
  const copy = source.kind === 'windows'
    ? "This changes Windows' global notification setting. Individual app preferences are preserved."
    : `This changes the ${source.senders.length} listed website permissions in ${source.name}.`
      + ' Future websites and other profiles are not affected.'
      + " Previously suppressed sites stay suppressed when restoring Quillmere's changes.";
  return confirm(`${verb} ${source.name}?`, copy, verb);
}

function authorisedKeys(source, sender, before, inventory) {
  if (sender) return [permissionKey(source.id, sender.id)];
  if (source.kind === 'windows') return [permissionKey(source.id, null)];
  return changedPermissionKeys(before, inventory).filter((key) => JSON.parse(key)[0] === source.id);
}

export async function change(source, sender, enabled) {
  if (busy) return;
  // The state before the change matters only to a browser group's change, which finds the
  // permissions it turned on by comparing; copying the whole inventory for every switch would cost
  // each toggle a deep copy of thousands of senders.
  const before = sender || source.kind === 'windows' ? null : structuredClone(snapshot);
  const active = document.activeElement;
  const fromSender = active?.getAttribute?.('data-sender') ?? null;
  const fromDrawer = page === 'log-detail' && active?.id === 'log-toggle' && drawer.contains(active);
  if (!sender && !(await changeConfirmation(source, enabled))) return;
  if (busy) return;
  busy = true;
  render();
  showMessage('Applying and verifying your change…');
  try {
    // A sender's own switch always names that sender, even one whose id is empty: null would
    // change the whole group without the group's confirmation.
    const outcome = await call('setEnabled', source.id, sender ? sender.id : null, enabled);
    const inventory = await call('getInventory');
    acceptInventory(inventory, authorisedKeys(source, sender, before, inventory));
    changeInventories += 1;
    const name = sender && sender.name ? sender.name : source.name;
    showMessage(outcome?.changed === 0
      ? 'No permissions changed. Use an individual switch to activate a site that was already blocked before Quillmere.'
      : `${name}: ${enabled ? 'activation' : 'suppression'} applied. Setting verified.`);
  } catch (error) {
    // A change can fail after its file was replaced ("Your permissions were changed, but…"); the
    // switches then show what is saved now, not what the page assumed before the call.
    await recheckAfterFailedChange(source, sender, before);
    showMessage(messageOf(error), true);
  } finally {
    busy = false;
    render();
    const still = { preventScroll: true };
    if (fromDrawer && page === 'log-detail') drawer.querySelector('#log-toggle')?.focus(still);
    else if (fromSender !== null) byAttribute(content, 'data-sender', fromSender)?.focus(still);
  }
}

async function recheckAfterFailedChange(source, sender, before) {
  try {
    const inventory = await call('getInventory');
    acceptInventory(inventory, authorisedKeys(source, sender, before, inventory));
    changeInventories += 1;
  } catch {
    // The failure of the change is what the user needs to read; the next refresh tries again.
  }
}

export function confirm(title, copy, actionLabel) {
  const dialog = document.getElementById('confirm-dialog');
  document.getElementById('confirm-title').textContent = title;
  document.getElementById('confirm-copy').textContent = copy;
  document.getElementById('confirm-apply').textContent = actionLabel;
  dialog.returnValue = '';
  const answer = new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'apply'), { once: true });
  });
  dialog.showModal();
  return answer;
}

// The switch was just used where it stands, so it needs no scrolling into view.
function focusRecording() {
  content.querySelector('#recording')?.focus({ preventScroll: true });
}

async function toggleRecording() {
  const next = !recording;
  if (next && !(await confirm('Save notification details?',
    'Notification titles and message text will be saved on this device for 30 days. Recording runs only while Quillmere is open.',
    'Start recording'))) {
    render();
    focusRecording();
    return;
  }
  recording = next;
  storeRecording(next);
  render();
  focusRecording();
  loadLogs();
}

async function clearHistory() {
  if (!(await confirm('Clear saved history?',
    'Delete messages saved by Quillmere. Records still retained by Windows remain visible. Recording will be turned off.',
    'Clear history'))) return;
  recording = false;
  storeRecording(false);
  if (logsPromise) await logsPromise;
  try {
    await call('clearHistory');
  } catch (error) {
    showMessage(messageOf(error), true);
    return;
  }
  await loadLogs();
  showMessage('Saved history cleared. Recording is off.');
}

async function openSettings() {
  try {
    await call('openSettings');
  } catch (error) {
    showMessage(messageOf(error), true);
  }
}

function onClick(root, selector, handler) {
  root.querySelector(selector)?.addEventListener('click', handler);
}

function onEachClick(root, attribute, handler) {
  for (const element of root.querySelectorAll(`[${attribute}]`)) {
    element.addEventListener('click', () => handler(element.getAttribute(attribute)));
  }
}

function toggleSender(id) {
  const source = group();
  const sender = source?.senders.find((candidate) => candidate.id === id);
  if (sender) change(source, sender, !sender.enabled);
}

function toggleGroup() {
  const source = group();
  if (source) change(source, null, groupToggleState(source).activate);
}

function toggleDrawerSender() {
  const windows = windowsGroup();
  const sender = windows?.senders?.find((candidate) => candidate.id === selectedEntry?.sourceId);
  if (sender) change(windows, sender, !sender.enabled);
}

export function bind() {
  onClick(content, '#scan-now', () => refresh());
  onClick(content, '#review-permissions', () => navigate('permissions'));
  onClick(content, '#review-security', () => navigate('security'));
  onEachClick(content, 'data-alert-source', (id) => navigate('sources', id));
  onEachClick(content, 'data-dismiss-alert', dismissAlert);
  onEachClick(content, 'data-reblock', turnOffAgain);
  content.querySelector('#search')?.addEventListener('input', (event) => {
    search = event.target.value;
    render();
  });
  content.querySelector('#filter')?.addEventListener('change', (event) => {
    filter = event.target.value;
    render();
  });
  onEachClick(content, 'data-group', (id) => navigate('sources', id));
  onClick(content, '#back', () => navigate('sources'));
  onEachClick(content, 'data-sender', toggleSender);
  onClick(content, '#group-toggle', toggleGroup);
  onClick(content, '#open-settings', openSettings);
  onEachClick(content, 'data-log', openLog);
  onClick(content, '#recording', toggleRecording);
  onClick(content, '#clear-history', clearHistory);
  // The drawer's markup is replaced only while it is open; binding a closed drawer again would
  // stack handlers on its old buttons.
  if (page === 'log-detail') {
    onClick(drawer, '#close-drawer', backToLogs);
    onClick(drawer, '#log-investigate', () => {
      backToLogs();
      navigate('sources');
    });
    onClick(drawer, '#log-toggle', toggleDrawerSender);
  }
}

// ---------------------------------------------------------------------------
// Start-up

function start() {
  content = document.getElementById('content');
  feedback = document.getElementById('feedback');
  drawer = document.getElementById('notification-drawer');
  refreshButton = document.getElementById('refresh');
  recording = readRecording();
  securityState = loadSecurityState();

  attachDrawer();
  // Seen before any element's own handler, wherever the press lands.
  window.addEventListener('pointerdown', notePress, true);
  window.addEventListener('pointerup', endPress, true);
  window.addEventListener('pointercancel', endPress, true);
  for (const [id, screen] of NAV) {
    document.getElementById(id).addEventListener('click', () => navigate(screen));
  }
  setInterval(() => refresh(), INVENTORY_INTERVAL_MS);
  refreshButton.addEventListener('click', () => refresh());
  setInterval(() => {
    if (recording || page === 'logs' || page === 'log-detail' || page === 'security') loadLogs();
  }, LOGS_INTERVAL_MS);
  refresh();
}

// Importing the module outside a page (for tests) must not start it.
if (globalThis.document) start();
