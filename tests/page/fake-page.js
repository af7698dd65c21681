// A stand-in for the page document, just large enough to run the page controller under Node:
// the fixed frame of index.html, markup written into a container parsed into flat element lists
// (tags and attributes only), focus, dialogs, click/input events and pointer presses. The host API
// answers only when a test tells it to, so tests decide the order in which command answers arrive.

const ENTITIES = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'" };
const decode = (text) => text.replace(/&(?:amp|lt|gt|quot|#39);/g, (entity) => ENTITIES[entity]);

class FakeElement {
  constructor(page, tag, attributes = {}) {
    this.page = page;
    this.tagName = tag.toUpperCase();
    this.attributes = new Map(Object.entries(attributes));
    this.hidden = this.attributes.has('hidden');
    this.disabled = this.attributes.has('disabled');
    this.value = this.attributes.get('value') ?? '';
    this.textContent = '';
    this.nodes = [];
    this.markup = '';
    this.listeners = [];
    this.open = false;
    this.returnValue = '';
    this.scrollTop = 0;
    this.selectionStart = null;
  }

  get id() { return this.attributes.get('id') ?? ''; }
  getAttribute(name) { return this.attributes.has(name) ? this.attributes.get(name) : null; }
  setAttribute(name, value) { this.attributes.set(name, String(value)); }
  get className() { return this.attributes.get('class') ?? ''; }
  set className(value) { this.attributes.set('class', value); }

  get classList() {
    const names = () => this.className.split(/\s+/).filter(Boolean);
    const write = (list) => { this.className = list.join(' '); };
    return {
      contains: (name) => names().includes(name),
      add: (name) => { if (!names().includes(name)) write([...names(), name]); },
      remove: (name) => write(names().filter((n) => n !== name)),
      toggle: (name, force) => {
        const on = force ?? !names().includes(name);
        write(on ? [...new Set([...names(), name])] : names().filter((n) => n !== name));
        return on;
      },
    };
  }

  get innerHTML() { return this.markup; }
  set innerHTML(html) {
    if (this.nodes.includes(this.page.document.activeElement)) this.page.document.activeElement = this.page.body;
    this.markup = html;
    this.nodes = [];
    for (const [, tag, attrs] of html.matchAll(/<([a-zA-Z][\w-]*)((?:\s+[\w-]+(?:="[^"]*")?)*)\s*>/g)) {
      const attributes = {};
      for (const [, name, value] of attrs.matchAll(/([\w-]+)(?:="([^"]*)")?/g)) attributes[name] = decode(value ?? '');
      this.nodes.push(new FakeElement(this.page, tag, attributes));
    }
  }

  // The visible text of the markup written into this element.
  get text() { return decode(this.markup.replace(/<[^>]*>/g, ' ')).replace(/\s+/g, ' ').trim(); }

  querySelectorAll(selector) {
    const match = selector.match(/^#([\w-]+)$|^\[([\w-]+)\]$|^([a-z][\w-]*)$/);
    if (!match) return [];
    const [, id, attribute, tag] = match;
    return this.nodes.filter((el) => (id ? el.id === id : attribute ? el.attributes.has(attribute) : el.tagName === tag.toUpperCase()));
  }

  querySelector(selector) { return this.querySelectorAll(selector)[0] ?? null; }
  contains(element) { return element === this || this.nodes.includes(element); }

  focus() {
    if (!this.disabled) this.page.document.activeElement = this;
  }

  setSelectionRange(start) { this.selectionStart = start; }
  getBoundingClientRect() { return { left: 0, right: 0, top: 0, bottom: 0 }; }
  getClientRects() { return [{}]; }

  addEventListener(type, listener, options = {}) {
    this.listeners.push({ type, listener, once: options.once === true });
  }

  dispatch(type, init = {}) {
    const event = { type, target: this, defaultPrevented: false, preventDefault() { this.defaultPrevented = true; }, ...init };
    for (const entry of [...this.listeners]) {
      if (entry.type !== type) continue;
      if (entry.once) this.listeners.splice(this.listeners.indexOf(entry), 1);
      entry.listener(event);
    }
    return event;
  }

  // A user's click: disabled buttons ignore it, and the clicked button takes the focus.
  click() {
    if (this.disabled) return;
    this.focus();
    this.dispatch('click');
  }

  type(value) {
    this.value = value;
    this.selectionStart = value.length;
    this.dispatch('input');
  }

  showModal() { this.open = true; }
  close() {
    if (!this.open) return;
    this.open = false;
    this.dispatch('close');
  }
}

const FIXED = [
  'content', 'feedback', 'notification-drawer', 'refresh', 'nav-sources', 'nav-logs', 'nav-security',
  'nav-permissions', 'threat-scan-label', 'permission-watch-label', 'breadcrumb', 'confirm-dialog',
  'confirm-title', 'confirm-copy', 'confirm-apply',
];

function deferred() {
  let resolve;
  const promise = new Promise((done) => { resolve = done; });
  return { promise, resolve };
}

const METHODS = ['getSettings', 'getInventory', 'setEnabled', 'getLogs', 'clearHistory', 'openSettings'];

// Installs a fresh page and host API as globals; returns handles for the test to drive them.
export function installPage({ storage = {} } = {}) {
  const page = {};
  page.body = new FakeElement(page, 'body');
  const fixed = new Map(FIXED.map((id) => [id, new FakeElement(page, 'div', { id })]));
  fixed.get('feedback').hidden = true;
  fixed.get('content').setAttribute('aria-busy', 'true');
  const containers = [fixed.get('content'), fixed.get('notification-drawer')];
  page.document = {
    body: page.body,
    activeElement: page.body,
    getElementById: (id) => fixed.get(id) ?? containers.map((c) => c.querySelector(`#${id}`)).find(Boolean) ?? null,
  };
  fixed.get('content').innerHTML = '<div class="empty">Reading your notification sources…</div>';

  // The window takes the page's capturing pointer handlers; a test presses and releases through it.
  const windowListeners = [];
  const stored = new Map(Object.entries(storage));
  const timers = [];
  const calls = [];
  const notifications = {};
  for (const name of METHODS) {
    notifications[name] = (...args) => {
      const pending = deferred();
      calls.push({ name, args, ...pending, answered: false });
      return pending.promise;
    };
  }

  Object.assign(globalThis, {
    document: page.document,
    window: {
      scrollY: 0,
      scrollTo() {},
      addEventListener: (type, listener) => windowListeners.push({ type, listener }),
    },
    localStorage: {
      getItem: (key) => (stored.has(key) ? stored.get(key) : null),
      setItem: (key, value) => { stored.set(key, String(value)); },
    },
    setInterval: (callback, ms) => { timers.push({ callback, ms }); return timers.length; },
    System: { api: { notifications } },
  });

  const el = (id) => page.document.getElementById(id);
  const pendingCall = (name) => calls.find((call) => call.name === name && !call.answered);
  const respond = (name, envelope) => {
    const call = pendingCall(name);
    if (!call) throw new Error(`no pending ${name} call`);
    call.answered = true;
    call.resolve(envelope);
  };
  return {
    el,
    calls: (name) => calls.filter((call) => call.name === name),
    pending: (name) => pendingCall(name),
    answer: (name, value) => respond(name, { ok: true, value }),
    fail: (name, message) => respond(name, { ok: false, error: { message } }),
    pointer: (type) => windowListeners.filter((entry) => entry.type === type).forEach((entry) => entry.listener({ type })),
    tick: (ms) => timers.filter((timer) => timer.ms === ms).forEach((timer) => timer.callback()),
    storage: stored,
    active: () => page.document.activeElement,
    find: (attribute, value) => el('content').querySelectorAll(`[${attribute}]`).find((e) => e.getAttribute(attribute) === value),
  };
}

// Lets every answered call run to its next wait.
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let instance = 0;
// A fresh copy of the page controller, started against the globals installed last.
export const loadMain = () => import(`../../src/main.js?instance=${++instance}`);
