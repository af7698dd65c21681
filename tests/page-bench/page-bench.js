// Page benchmark: the served page in headless Chromium with a host API answering from memory, on
// a machine with thousands of Windows senders and hundreds of log entries. Each action runs side
// by side, in one run, on three pages:
// - ours: the page as built;
// - floor: a bare page with the same document frame and our stylesheet but no script of ours,
//   which replaces the content area with every markup ours drew for that action, in turn, and lays
//   out the last, with every row drawn and exposed: what the drawing model itself costs;
// - before: the page as it was before rows off screen were left undrawn (from git, or a dump).
// It prints the main-thread time of each action and its click or keystroke to frame, how far a
// toggled switch deep in the list moved, and how many switches and log rows reach the
// accessibility tree.
//
// Each figure is taken inside the page: the action starts just after a frame and "to frame" ends
// once the next frame has been produced. "Main thread" is Chromium's own count of the time its
// main thread spent in tasks meanwhile (DevTools protocol, Performance.getMetrics TaskDuration).
// With --trace, one more run of each action on our page is recorded in Chromium's trace and its
// main-thread time is split into our script, parsing the markup, style, layout and paint.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

import { CHROMIUM_FLAGS, closePageServer, locale, pageServer, timeZone } from '../e2e/harness.js';
import { startPageServer } from '../e2e/page-server.js';
import { largeInventory, largeLogs } from './fixtures.js';

const SENDERS = 2500;
const ENTRIES = 500;
// Click or keystroke to frame, what the user should wait at most (met when the slowest run is
// within it); and what each action may cost beside its floor.
const GOALS = { openGroup: 200, groupTyping: 100, openLogs: 50, logsTyping: 30 };
const FLOOR_RATIO = 1.3;
// Where a scroll bar drag into the Windows group lands before the deep toggle.
const DEEP_OFFSET = 150_000;
// The last page before rows off screen were left undrawn.
const BEFORE_REVISION = '321ce23899aa1a978d43def1f336c4525a6543f5';
const PAGE_FILES = ['index.html', 'styles.css', 'main.js', 'threat-rules.js', 'host.js', 'notification-api.js', 'security.js'];

// --runs N: measured runs per action. --dump DIR: serve a page dump made earlier (by
// build/quillmere-page-dump) as ours. --before REV|DIR|none: the page before, from a git revision
// of src/ or a page dump. --trace: also split one run of each action by Chromium's trace.
const options = { runs: 8, warmups: 2, dump: null, before: BEFORE_REVISION, trace: false };
const args = process.argv.slice(2);
for (let index = 0; index < args.length; index += 1) {
  if (args[index] === '--runs') options.runs = Number(args[++index]);
  else if (args[index] === '--dump') options.dump = args[++index];
  else if (args[index] === '--before') options.before = args[++index];
  else if (args[index] === '--trace') options.trace = true;
  else throw new Error(`unknown option ${args[index]}; use --runs N, --dump DIR, --before REV|DIR|none or --trace`);
}

// Runs in each page before its scripts: the wrapper's host API over answers kept as text (each call
// parses afresh, as a real bridge hands over a new value), the page's timers held so no background
// request lands inside a measurement, a note of every markup drawn into the content area, and the
// measuring helpers.
function installBench({ inventoryText, logsText }) {
  window.setInterval = () => 0;
  const ok = (value) => ({ ok: true, value });
  window.System = {
    api: {
      notifications: {
        getSettings: () => ok(JSON.parse(inventoryText)),
        getInventory: () => ok(JSON.parse(inventoryText)),
        setEnabled: () => ok({}),
        getLogs: () => ok(JSON.parse(logsText)),
        clearHistory: () => ok({ cleared: 0 }),
        openSettings: () => ok({ opened: true }),
      },
    },
  };
  const drawn = [];
  const taken = [];
  const markup = Object.getOwnPropertyDescriptor(Element.prototype, 'innerHTML');
  Object.defineProperty(Element.prototype, 'innerHTML', {
    ...markup,
    set(value) {
      if (this.id === 'content') drawn.push(value);
      markup.set.call(this, value);
    },
  });
  const nextFrame = () => new Promise((resolve) => {
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(0);
    });
  });
  // The in-memory host answers within a few promise steps; let them all run.
  const drain = async () => {
    for (let step = 0; step < 100; step += 1) await null;
  };
  const layout = () => document.body.offsetHeight;
  window.__bench = {
    nextFrame,
    // Runs the action after a frame; returns the time to the next frame and what it drew.
    async act(action) {
      await nextFrame();
      drawn.length = 0;
      const start = performance.now();
      action();
      await drain();
      layout();
      await nextFrame();
      const feedback = document.getElementById('feedback');
      // What it drew is fetched apart (takeDrawn), after the main thread's time has been read:
      // handing megabytes of markup over would count as the action's own time.
      taken.push({ drawn: [...drawn], feedback: feedback.hidden ? null : feedback.textContent });
      return { frame: performance.now() - start };
    },
    takeDrawn() {
      return taken.splice(0);
    },
    // The floor: each markup replaced in turn and the last laid out, no script of ours; with the
    // host answering at once, ours too lays out only what it drew last.
    async replay({ drawn: markups, feedback: message }) {
      taken.length = 0;
      const content = document.getElementById('content');
      const feedback = document.getElementById('feedback');
      await nextFrame();
      const start = performance.now();
      for (const item of markups) content.innerHTML = item;
      feedback.hidden = message === null;
      feedback.textContent = message ?? '';
      layout();
      await nextFrame();
      return { frame: performance.now() - start };
    },
  };
}

// Page-side steps.
const STEPS = {
  click: (selector) => window.__bench.act(() => document.querySelector(selector).click()),
  type: async (text) => {
    const field = document.getElementById('search');
    field.focus();
    const taken = await window.__bench.act(() => {
      field.value = text;
      field.setSelectionRange(text.length, text.length);
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const now = document.getElementById('search');
    if (document.activeElement !== now || now.selectionStart !== text.length) throw new Error('typing lost the search field');
    return taken;
  },
  // Scrolls deep into the list as a scroll bar drag does and focuses the switch across the middle
  // of the window; returns its sender id.
  deep: async (offset) => {
    window.scrollTo(0, offset);
    await window.__bench.nextFrame();
    const middle = window.innerHeight / 2;
    const target = [...document.querySelectorAll('#content .switch[data-sender]')]
      .find((element) => element.getBoundingClientRect().top > middle - 150);
    target.focus({ preventScroll: true });
    return target.getAttribute('data-sender');
  },
  // Space on the focused switch (a button's click), then where the switch of that sender stands.
  toggle: async () => {
    const id = document.activeElement.getAttribute('data-sender');
    const find = () => [...document.querySelectorAll('#content .switch[data-sender]')]
      .find((element) => element.getAttribute('data-sender') === id);
    const before = find().getBoundingClientRect().top;
    const taken = await window.__bench.act(() => document.activeElement.click());
    const now = find();
    return { ...taken, moved: Math.abs(now.getBoundingClientRect().top - before), focused: document.activeElement === now };
  },
  replay: (taken) => window.__bench.replay(taken),
  takeDrawn: () => window.__bench.takeDrawn(),
  scrollTo: (offset) => window.scrollTo(0, offset),
  count: (selector) => document.querySelectorAll(selector).length,
  // The screen a page shows: its content area and its feedback line.
  show: ({ markup, feedback: message }) => {
    document.getElementById('content').innerHTML = markup;
    const feedback = document.getElementById('feedback');
    feedback.hidden = message === null;
    feedback.textContent = message ?? '';
  },
};

// A page of the comparison in a context of its own: its page, its DevTools session, its name.
async function openTarget(browser, data, url, name, route = null) {
  const context = await browser.newContext({ viewport: { width: 1040, height: 780 }, locale, timezoneId: timeZone });
  await context.addInitScript(installBench, data);
  if (route) await context.route(route.url, route.handler);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => { if (message.type() === 'error') problems.push(message.text()); });
  await page.goto(url);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  return { name, context, page, cdp, problems };
}

async function taskSeconds(target) {
  const { metrics } = await target.cdp.send('Performance.getMetrics');
  return metrics.find((metric) => metric.name === 'TaskDuration').value;
}

// One page-side step with the main thread's task time it took.
async function measured(target, name, arg) {
  await target.page.evaluate(() => window.__bench.nextFrame());
  const start = await taskSeconds(target);
  const taken = await target.page.evaluate(STEPS[name], arg);
  return { ...taken, main: (await taskSeconds(target) - start) * 1000 };
}

const step = (target, name, arg) => target.page.evaluate(STEPS[name], arg);

// The actions, each with the steps that bring a page to its start (unmeasured) and the measured
// steps. The floor starts from the markup ours showed before the action and replays what ours drew.
const ACTIONS = [
  {
    key: 'openGroup',
    label: 'open Windows group',
    prepare: (target) => step(target, 'click', '#nav-sources'),
    measure: async (target) => [await measured(target, 'click', '.group-row[data-group="windows"]')],
  },
  {
    key: 'groupTyping',
    label: 'search keystroke in the group',
    prepare: async (target) => {
      await step(target, 'click', '#nav-sources');
      await step(target, 'click', '.group-row[data-group="windows"]');
    },
    // Most rows keep matching as the word grows: the ids of store apps end in "!App".
    measure: async (target) => {
      const taken = [];
      for (const text of ['a', 'ap', 'app', 'ap']) taken.push(await measured(target, 'type', text));
      return taken;
    },
  },
  {
    key: 'openLogs',
    label: 'open logs screen',
    prepare: (target) => step(target, 'click', '#nav-sources'),
    measure: async (target) => [await measured(target, 'click', '#nav-logs')],
  },
  {
    key: 'logsTyping',
    label: 'search keystroke in the logs',
    prepare: async (target) => {
      await step(target, 'click', '#nav-sources');
      await step(target, 'click', '#nav-logs');
    },
    measure: async (target) => {
      const taken = [];
      for (const text of ['t', 'th', 'the', 'th']) taken.push(await measured(target, 'type', text));
      return taken;
    },
  },
  {
    key: 'deepToggle',
    label: 'toggle deep in the Windows group',
    prepare: async (target) => {
      await step(target, 'click', '#nav-sources');
      await step(target, 'click', '.group-row[data-group="windows"]');
      await step(target, 'deep', DEEP_OFFSET);
    },
    measure: async (target) => [await measured(target, 'toggle')],
  },
];

// Runs every action on each page in turn, run by run, so that the load of a shared machine falls
// on all of them alike. The floor replays what ours drew in the same run, from the screen and
// offset ours started from.
async function compare(ours, floor, before) {
  const results = Object.fromEntries(ACTIONS.map(({ key }) => [key, { ours: [], floor: [], before: [] }]));
  for (const action of ACTIONS) {
    for (let run = 0; run < options.warmups + options.runs; run += 1) {
      const keep = run >= options.warmups;
      await action.prepare(ours);
      await step(ours, 'takeDrawn');
      const start = await ours.page.evaluate(() => {
        const feedback = document.getElementById('feedback');
        return {
          markup: document.getElementById('content').innerHTML,
          feedback: feedback.hidden ? null : feedback.textContent,
          y: window.scrollY,
        };
      });
      const timings = await action.measure(ours);
      const taken = (await step(ours, 'takeDrawn')).map((drawn, index) => ({ ...timings[index], ...drawn }));
      if (keep) results[action.key].ours.push(...taken);
      await step(floor, 'show', start);
      await step(floor, 'scrollTo', start.y);
      for (const item of taken) {
        const replayed = await measured(floor, 'replay', { drawn: item.drawn, feedback: item.feedback });
        if (keep) results[action.key].floor.push(replayed);
      }
      if (before) {
        await action.prepare(before);
        await step(before, 'takeDrawn');
        const theirs = await action.measure(before);
        await step(before, 'takeDrawn');
        if (keep) results[action.key].before.push(...theirs);
      }
    }
  }
  return results;
}

// How many sender switches and log rows a screen reader finds in the accessibility tree, asked
// once the timings are taken (building the tree costs the page time of its own). A log row whose
// contents are left out of the tree is still a button there, but one without a name.
async function accessible(target, selector, role) {
  const { result } = await target.cdp.send('Runtime.evaluate', { expression: `document.querySelector(${JSON.stringify(selector)})` });
  const { nodes } = await target.cdp.send('Accessibility.queryAXTree', { objectId: result.objectId, role });
  return nodes.filter((node) => !node.ignored && node.name?.value).length;
}

async function accessibilityCounts(target, markups = null) {
  if (markups) {
    await step(target, 'show', { markup: markups.group, feedback: null });
  } else {
    await ACTIONS[0].prepare(target);
    await step(target, 'click', '.group-row[data-group="windows"]');
  }
  const switches = await accessible(target, '.group-list', 'switch');
  if (markups) await step(target, 'show', { markup: markups.logs, feedback: null });
  else await step(target, 'click', '#nav-logs');
  const logRows = await accessible(target, '.logs-layout', 'button');
  return { switches, logRows };
}

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), max: sorted[sorted.length - 1] };
}

const fmt = (n, width = 7) => (n === null || Number.isNaN(n) ? '-' : n.toFixed(1)).padStart(width);

function mainThreadRow(label, result, hasBefore) {
  const ours = stats(result.ours.map((s) => s.main)).median;
  const floor = stats(result.floor.map((s) => s.main)).median;
  const before = hasBefore ? stats(result.before.map((s) => s.main)).median : null;
  const ratio = ours / floor;
  const goals = [`${ratio <= FLOOR_RATIO ? 'met' : 'not met'}`];
  if (hasBefore) goals.push(ours <= before ? 'met' : 'not met');
  return `${label.padEnd(34)}${fmt(ours)}${fmt(floor)}${fmt(before)}${fmt(ratio, 9)}${fmt(hasBefore ? ours / before : null, 9)}   ${goals.join(', ')}`;
}

function frameRow(label, result, goal, hasBefore) {
  const ours = stats(result.ours.map((s) => s.frame));
  const floor = stats(result.floor.map((s) => s.frame));
  const before = hasBefore ? stats(result.before.map((s) => s.frame)) : { median: null, max: null };
  const goalText = goal === undefined ? '-' : `${goal}  ${ours.max <= goal ? 'met' : 'not met'}`;
  return `${label.padEnd(34)}${fmt(ours.median)}${fmt(ours.max)}${fmt(floor.median)}${fmt(floor.max)}`
    + `${fmt(before.median)}${fmt(before.max)}   ${goalText}`;
}

// The page before: a dump folder as it is, or the page files of a git revision in place of ours.
function beforeDump(oursFolder) {
  if (options.before === 'none') return null;
  if (fs.existsSync(path.join(options.before, 'manifest.json'))) return { folder: options.before, made: false };
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-page-before-'));
  fs.cpSync(oursFolder, folder, { recursive: true });
  for (const file of PAGE_FILES) {
    fs.writeFileSync(path.join(folder, file), execFileSync('git', ['show', `${options.before}:src/${file}`], { maxBuffer: 1 << 26 }));
  }
  return { folder, made: true };
}

// The bare page of the floor: the document frame and the stylesheet, without the page's script,
// every row drawn and exposed whatever the stylesheet says of rows off screen.
function floorDocument(oursFolder) {
  const html = fs.readFileSync(path.join(oursFolder, 'index.html'), 'utf8');
  const bare = html.replace(/<script\b[^>]*><\/script>/g, '')
    .replace('</head>', '<style>#content * { content-visibility: visible !important; }</style></head>');
  if (bare.includes('<script')) throw new Error('the floor page still holds a script');
  return bare;
}

// The renderer's main-thread time while one action runs, from Chromium's trace: the self time of
// each event, put under what the browser was doing. "script+DOM" is our script with the DOM work
// it calls that has no event of its own (inserting and removing the nodes of a new screen,
// attaching handlers); whatever runs in a task outside all of these is "other".
const TRACE_KINDS = [
  ['script+DOM', /^(FunctionCall|EvaluateScript|v8\.|V8\.(?!GC)|TimerFire|FireAnimationFrame|RunMicrotasks|EventDispatch)/],
  ['gc', /^(MinorGC|MajorGC|V8\.GC|BlinkGC|GCEvent)/],
  ['parse markup', /^ParseHTML$/],
  ['style', /^(UpdateLayoutTree|RecalcStyle|ScheduleStyleRecalculation|InvalidateLayout|ParseAuthorStyleSheet)$/],
  ['layout', /^(Layout|UpdateLayerTree|IntersectionObserverController::computeIntersections)$/],
  ['paint', /^(PrePaint|Paint|PaintImage|Layerize|UpdateLayer|Commit|CompositeLayers|Decode Image)$/],
];

function traceSplit(events) {
  const threads = new Map(events.filter((e) => e.ph === 'M' && e.name === 'thread_name')
    .map((e) => [`${e.pid}:${e.tid}`, e.args.name]));
  const main = events.filter((e) => e.ph === 'X' && threads.get(`${e.pid}:${e.tid}`) === 'CrRendererMain')
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const totals = Object.fromEntries([...TRACE_KINDS.map(([kind]) => [kind, 0]), ['other', 0]]);
  const stack = [];
  const kindOf = (name) => TRACE_KINDS.find(([, pattern]) => pattern.test(name))?.[0];
  // Each event's time goes to the nearest enclosing event that has a kind, or to "other".
  for (const event of main) {
    while (stack.length > 0 && stack.at(-1).ts + stack.at(-1).dur <= event.ts) stack.pop();
    const parent = stack.at(-1);
    const kind = kindOf(event.name) ?? parent?.kind ?? 'other';
    if (parent) totals[parent.kind] -= event.dur / 1000;
    totals[kind] += event.dur / 1000;
    stack.push({ ts: event.ts, dur: event.dur, kind });
  }
  return totals;
}

async function traced(browser, target, action) {
  await browser.startTracing(target.page, { categories: ['devtools.timeline', 'v8', 'blink.user_timing'] });
  await action();
  const events = JSON.parse((await browser.stopTracing()).toString()).traceEvents;
  return traceSplit(events);
}

async function main() {
  const inventory = largeInventory({ senders: SENDERS });
  const logs = largeLogs(inventory, { entries: ENTRIES });
  const data = { inventoryText: JSON.stringify(inventory), logsText: JSON.stringify(logs) };
  const served = options.dump ? await startPageServer(options.dump) : await pageServer();
  const oursFolder = options.dump ?? served.folder;
  const beforePage = beforeDump(oursFolder);
  const beforeServer = beforePage ? await startPageServer(beforePage.folder) : null;
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_FLAGS });
  try {
    const bare = floorDocument(oursFolder);
    const ours = await openTarget(browser, data, `${served.origin}/`, 'ours');
    const floor = await openTarget(browser, data, `${served.origin}/bench-floor`, 'floor', {
      url: '**/bench-floor',
      handler: (route) => route.fulfill({ status: 200, contentType: 'text/html', body: bare }),
    });
    const before = beforeServer ? await openTarget(browser, data, `${beforeServer.origin}/`, 'before') : null;
    const targets = [ours, floor, before].filter(Boolean);
    for (const target of [ours, before].filter(Boolean)) {
      await target.page.locator('#content[aria-busy="false"] .group-list').waitFor();
    }

    // Every row is drawn, on each page.
    for (const target of [ours, before].filter(Boolean)) {
      await ACTIONS[0].prepare(target);
      await step(target, 'click', '.group-row[data-group="windows"]');
      const senderRows = await step(target, 'count', '.sender-row');
      await step(target, 'click', '#nav-logs');
      const logRows = await step(target, 'count', '.log-row');
      if (senderRows !== SENDERS || logRows !== ENTRIES) {
        throw new Error(`${target.name} drew ${senderRows} sender rows and ${logRows} log rows, not ${SENDERS} and ${ENTRIES}`);
      }
    }

    const results = await compare(ours, floor, before);
    const hasBefore = before !== null;

    // The markups of the two screens whose trees are counted, as ours draws them.
    await ACTIONS[0].prepare(ours);
    await step(ours, 'takeDrawn');
    await step(ours, 'click', '.group-row[data-group="windows"]');
    await step(ours, 'click', '#nav-logs');
    const [group, logsScreen] = await step(ours, 'takeDrawn');
    const groupMarkup = group.drawn.at(-1);
    const logsMarkup = logsScreen.drawn.at(-1);
    const counts = {};
    for (const target of targets) {
      counts[target.name] = await accessibilityCounts(target, target === floor ? { group: groupMarkup, logs: logsMarkup } : null);
    }
    for (const target of targets) {
      if (target.problems.length > 0) throw new Error(`the ${target.name} page reported: ${target.problems.join('; ')}`);
    }

    const toggles = (list) => ({
      moved: stats(list.map((s) => s.moved)).max,
      focused: list.every((s) => s.focused),
    });
    const oursToggle = toggles(results.deepToggle.ours);
    const beforeToggle = hasBefore ? toggles(results.deepToggle.before) : null;

    const beforeName = !hasBefore ? 'not measured'
      : beforePage.made ? `git ${options.before.slice(0, 10)}` : options.before;
    console.log(`Page benchmark: headless Chromium ${browser.version()}, ${SENDERS} Windows senders, ${ENTRIES} log entries;`
      + ` ${options.runs} runs after ${options.warmups} warm-ups, the three pages in turn in each run.`);
    console.log('ours: this page. floor: a bare page with our stylesheet and no script of ours, replacing the content');
    console.log('area with each markup ours drew for the action and laying out the last, every row exposed. before: the');
    console.log(`page before rows off screen were left undrawn (${beforeName}). The deep toggle is Space on a switch`);
    console.log(`after a jump to ${DEEP_OFFSET} px, two redraws (busy, then done) and the inventory read again.`);
    console.log('');
    console.log(`Main-thread time, ms (median; Chromium's task time on the page's main thread until the next frame).`);
    console.log(`Goals: within ${FLOOR_RATIO}x the floor; no slower than the page before.`);
    console.log(`${'action'.padEnd(34)}${'ours'.padStart(7)}${'floor'.padStart(7)}${'before'.padStart(7)}`
      + `${'/floor'.padStart(9)}${'/before'.padStart(9)}   goals`);
    for (const action of ACTIONS) console.log(mainThreadRow(action.label, results[action.key], hasBefore));
    console.log('');
    console.log('Click or keystroke to frame, ms (median and slowest run), beside the frame goal.');
    console.log(`${'action'.padEnd(34)}${'ours'.padStart(7)}${'max'.padStart(7)}${'floor'.padStart(7)}${'max'.padStart(7)}`
      + `${'before'.padStart(7)}${'max'.padStart(7)}   goal`);
    for (const action of ACTIONS) console.log(frameRow(action.label, results[action.key], GOALS[action.key], hasBefore));
    console.log('');
    const yes = (value) => (value ? 'yes' : 'no');
    console.log(`Deep toggle, the switch moved at most (goal 0-1 px): ours ${oursToggle.moved.toFixed(1)} px,`
      + ` focus kept ${yes(oursToggle.focused)}${beforeToggle ? `; before ${beforeToggle.moved.toFixed(1)} px, focus kept ${yes(beforeToggle.focused)}` : ''}.`);
    console.log(`In the accessibility tree (goal: all; ${SENDERS} switches, ${ENTRIES} log rows):`);
    for (const target of targets) {
      console.log(`  ${target.name.padEnd(8)} ${String(counts[target.name].switches).padStart(5)} switches on the Windows group,`
        + ` ${String(counts[target.name].logRows).padStart(4)} log rows with their text on the logs screen`);
    }

    if (options.trace) {
      const kinds = [...TRACE_KINDS.map(([kind]) => kind), 'other'];
      console.log('');
      console.log('Main-thread time of one traced run on our page, ms (Chromium trace, renderer main thread; "script+DOM" is');
      console.log('our script with the DOM work it calls outside the parser, such as inserting the new nodes):');
      console.log(`${'action'.padEnd(34)}${kinds.map((kind) => kind.padStart(13)).join('')}`);
      for (const action of ACTIONS) {
        await action.prepare(ours);
        const split = await traced(browser, ours, async () => { await action.measure(ours); });
        console.log(`${action.label.padEnd(34)}${kinds.map((kind) => split[kind].toFixed(1).padStart(13)).join('')}`);
      }
    }
    for (const target of targets) await target.context.close();
  } finally {
    await browser.close();
    if (options.dump) await served.close();
    else await closePageServer();
    if (beforeServer) await beforeServer.close();
    if (beforePage?.made) fs.rmSync(beforePage.folder, { recursive: true, force: true });
  }
}

await main();
