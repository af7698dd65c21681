// Page benchmark: the served page in headless Chromium with a host API answering from memory,
// on a machine with thousands of Windows senders and hundreds of log entries. It prints what the
// user waits for (click or keystroke to the next frame, and the keystroke's own work) beside the
// frame budget and beside what the drawing model itself costs on the same screens in the same run:
// replacing the content area's markup and laying it out, with no script of ours at all.
//
// Each figure is taken inside the page: the action starts just after a frame; "script" is our
// synchronous handler, "work" adds the answers the in-memory host gives at once and a forced
// style and layout, "frame" ends once the next frame has been produced (so it includes the wait
// for that frame). The goals are what the user should wait at most, click or keystroke to frame;
// with --trace, one more run of each action is recorded in Chromium's own trace and its
// main-thread time is split into our script, parsing the markup, style, layout and paint.
import { chromium } from 'playwright-core';

import { CHROMIUM_FLAGS, closePageServer, locale, pageServer, timeZone } from '../e2e/harness.js';
import { startPageServer } from '../e2e/page-server.js';
import { largeInventory, largeLogs } from './fixtures.js';

const SENDERS = 2500;
const ENTRIES = 500;
const GOALS = { openGroup: 200, groupTyping: 100, openLogs: 50, logsTyping: 30 };

// --runs N: measured runs per scenario. --dump DIR: serve a page dump made earlier (by
// build/quillmere-page-dump) instead of the built one, to compare two versions of the page.
// --trace: also split one run of each action by Chromium's trace.
const options = { runs: 8, warmups: 2, dump: null, trace: false };
const args = process.argv.slice(2);
for (let index = 0; index < args.length; index += 1) {
  if (args[index] === '--runs') options.runs = Number(args[++index]);
  else if (args[index] === '--dump') options.dump = args[++index];
  else if (args[index] === '--trace') options.trace = true;
  else throw new Error(`unknown option ${args[index]}; use --runs N, --dump DIR or --trace`);
}

// Runs in the page before its scripts: the wrapper's host API over answers kept as text (each call
// parses afresh, as a real bridge hands over a new value), the page's timers held so no background
// request lands inside a measurement, and the measuring helpers.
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
    async act(action) {
      await nextFrame();
      const start = performance.now();
      action();
      const script = performance.now() - start;
      await drain();
      layout();
      const work = performance.now() - start;
      await nextFrame();
      return { script, work, frame: performance.now() - start };
    },
    // The page controller is the module the page loaded; importing it again gives that instance.
    async string() {
      const main = await import('/main.js');
      const logs = document.getElementById('nav-logs').classList.contains('selected');
      const start = performance.now();
      main.threats();
      if (logs) main.renderLogs();
      else main.renderGroup();
      return performance.now() - start;
    },
    // The drawing model alone: the same markup replaced and laid out, no script of ours.
    async model(markup) {
      const content = document.getElementById('content');
      await nextFrame();
      const start = performance.now();
      content.innerHTML = markup;
      layout();
      const work = performance.now() - start;
      await nextFrame();
      return { script: 0, string: 0, work, frame: performance.now() - start };
    },
  };
}

// Page-side steps, each returning its timing and the markup it left in the content area, and
// "string": building that screen's markup text again by our script alone (the screen's function
// and the navigation label's threat count, as a redraw does), with no document work at all.
const STEPS = {
  click: async (selector) => {
    const timing = await window.__bench.act(() => document.querySelector(selector).click());
    return { ...timing, string: await window.__bench.string(), markup: document.getElementById('content').innerHTML };
  },
  type: async (text) => {
    const field = document.getElementById('search');
    field.focus();
    const timing = await window.__bench.act(() => {
      field.value = text;
      field.setSelectionRange(text.length, text.length);
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const now = document.getElementById('search');
    if (document.activeElement !== now || now.selectionStart !== text.length) throw new Error('typing lost the search field');
    return { ...timing, string: await window.__bench.string(), markup: document.getElementById('content').innerHTML };
  },
  // The action alone, for the traced runs.
  clickOnly: (selector) => window.__bench.act(() => document.querySelector(selector).click()),
  typeOnly: (text) => {
    const field = document.getElementById('search');
    field.focus();
    return window.__bench.act(() => {
      field.value = text;
      field.setSelectionRange(text.length, text.length);
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
  },
  model: (markup) => window.__bench.model(markup),
  count: (selector) => document.querySelectorAll(selector).length,
};

const step = (page, name, arg) => page.evaluate(STEPS[name], arg);

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), max: sorted[sorted.length - 1] };
}

// Runs one scenario: `prepare` brings the page to its starting point (unmeasured), `measure`
// takes the measured steps; then the markup each left is laid out again alone for the model.
async function scenario(page, { prepare, measure }) {
  const samples = [];
  for (let run = 0; run < options.warmups + options.runs; run += 1) {
    await prepare();
    const taken = await measure();
    if (run >= options.warmups) samples.push(...taken);
  }
  const models = [];
  for (const sample of samples) models.push(await step(page, 'model', sample.markup));
  await prepare();
  return { samples, models };
}

// A goal holds when even the slowest measured run is within it.
function row(label, { samples, models }, metric, goal = null) {
  const ours = stats(samples.map((s) => s[metric]));
  const model = stats(models.map((s) => s[metric]));
  const fmt = (n) => n.toFixed(1).padStart(6);
  const modelText = metric === 'string' ? `${'-'.padStart(6)} ${'-'.padStart(6)}`
    : `${fmt(model.median)} ${fmt(model.max)}`;
  const goalText = goal === null ? `${'-'.padStart(5)}` : `${String(goal).padStart(5)}  ${ours.max <= goal ? 'met' : 'not met'}`;
  return `${label.padEnd(44)} ${fmt(ours.median)} ${fmt(ours.max)}   ${modelText}   ${goalText}`;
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

async function traced(browser, page, action) {
  await browser.startTracing(page, { categories: ['devtools.timeline', 'v8', 'blink.user_timing'] });
  await action();
  const events = JSON.parse((await browser.stopTracing()).toString()).traceEvents;
  return traceSplit(events);
}

async function main() {
  const inventory = largeInventory({ senders: SENDERS });
  const logs = largeLogs(inventory, { entries: ENTRIES });
  const server = options.dump ? await startPageServer(options.dump) : await pageServer();
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_FLAGS });
  try {
    const context = await browser.newContext({ viewport: { width: 1040, height: 780 }, locale, timezoneId: timeZone });
    await context.addInitScript(installBench, { inventoryText: JSON.stringify(inventory), logsText: JSON.stringify(logs) });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    page.on('console', (message) => { if (message.type() === 'error') problems.push(message.text()); });
    await page.goto(`${server.origin}/`);
    await page.locator('#content[aria-busy="false"] .group-list').waitFor();

    const toSources = () => step(page, 'click', '#nav-sources');
    const openGroup = {
      prepare: toSources,
      measure: async () => [await step(page, 'click', '.group-row[data-group="windows"]')],
    };
    const groupTyping = {
      prepare: async () => {
        await toSources();
        await step(page, 'click', '.group-row[data-group="windows"]');
      },
      // Most rows keep matching as the word grows: the ids of store apps end in "!App".
      measure: async () => {
        const taken = [];
        for (const text of ['a', 'ap', 'app', 'ap']) taken.push(await step(page, 'type', text));
        return taken;
      },
    };
    const openLogs = {
      prepare: toSources,
      measure: async () => [await step(page, 'click', '#nav-logs')],
    };
    const logsTyping = {
      prepare: async () => {
        await toSources();
        await step(page, 'click', '#nav-logs');
      },
      measure: async () => {
        const taken = [];
        for (const text of ['t', 'th', 'the', 'th']) taken.push(await step(page, 'type', text));
        return taken;
      },
    };

    const results = {};
    results.openGroup = await scenario(page, openGroup);
    await groupTyping.prepare();
    const groupRows = await step(page, 'count', '.sender-row');
    await step(page, 'type', 'app');
    const groupMatching = await step(page, 'count', '.sender-row');
    results.groupTyping = await scenario(page, groupTyping);
    results.openLogs = await scenario(page, openLogs);
    await logsTyping.prepare();
    const logRows = await step(page, 'count', '.log-row');
    await step(page, 'type', 'the');
    const logMatching = await step(page, 'count', '.log-row');
    results.logsTyping = await scenario(page, logsTyping);
    if (groupRows !== SENDERS || logRows !== ENTRIES) {
      throw new Error(`drew ${groupRows} sender rows and ${logRows} log rows, not ${SENDERS} and ${ENTRIES}`);
    }
    if (problems.length > 0) throw new Error(`the page reported: ${problems.join('; ')}`);

    const version = browser.version();
    console.log(`Page benchmark: headless Chromium ${version}, ${SENDERS} Windows senders (${groupMatching} match "app"),`
      + ` ${ENTRIES} log entries (${logMatching} match "the"); ${options.runs} runs after ${options.warmups} warm-ups.`);
    console.log('Times in ms. "to frame": from the click or keystroke until the next frame is produced, what the');
    console.log('goal is set for (met when the slowest run is within it). "work": our handler with the host\'s');
    console.log('answers and a forced style and layout. "model": the same markup replaced and laid out with no');
    console.log('script of ours, the floor of redrawing the whole content area. "string only": our script');
    console.log('building the markup text, no document work.');
    console.log('');
    console.log(`${'measurement'.padEnd(44)} ${'ours: median   max'.padStart(13)}   ${'model: median  max'.padStart(13)}   goal`);
    console.log(row('open Windows group, click to frame', results.openGroup, 'frame', GOALS.openGroup));
    console.log(row('open Windows group, work', results.openGroup, 'work'));
    console.log(row('open Windows group, markup string only', results.openGroup, 'string'));
    console.log(row('search keystroke in the group, to frame', results.groupTyping, 'frame', GOALS.groupTyping));
    console.log(row('search keystroke in the group, work', results.groupTyping, 'work'));
    console.log(row('search keystroke in the group, string only', results.groupTyping, 'string'));
    console.log(row('open logs screen, click to frame', results.openLogs, 'frame', GOALS.openLogs));
    console.log(row('open logs screen, work', results.openLogs, 'work'));
    console.log(row('open logs screen, markup string only', results.openLogs, 'string'));
    console.log(row('search keystroke in the logs, to frame', results.logsTyping, 'frame', GOALS.logsTyping));
    console.log(row('search keystroke in the logs, work', results.logsTyping, 'work'));
    console.log(row('search keystroke in the logs, string only', results.logsTyping, 'string'));

    if (options.trace) {
      // One more run of each action, recorded: the first keystroke after the screen opened.
      const splits = [
        ['open Windows group', openGroup.prepare, () => step(page, 'clickOnly', '.group-row[data-group="windows"]')],
        ['search keystroke in the group', groupTyping.prepare, () => step(page, 'typeOnly', 'a')],
        ['open logs screen', openLogs.prepare, () => step(page, 'clickOnly', '#nav-logs')],
        ['search keystroke in the logs', logsTyping.prepare, () => step(page, 'typeOnly', 't')],
      ];
      const kinds = [...TRACE_KINDS.map(([kind]) => kind), 'other'];
      console.log('');
      console.log('Main-thread time of one traced run, ms (Chromium trace, renderer main thread; "script+DOM" is our');
      console.log('script with the DOM work it calls outside the parser, such as inserting the new nodes):');
      console.log(`${'action'.padEnd(32)}${kinds.map((kind) => kind.padStart(13)).join('')}`);
      for (const [label, prepare, action] of splits) {
        await prepare();
        const split = await traced(browser, page, action);
        console.log(`${label.padEnd(32)}${kinds.map((kind) => split[kind].toFixed(1).padStart(13)).join('')}`);
      }
    }
    await context.close();
  } finally {
    await browser.close();
    if (options.dump) await server.close();
    else await closePageServer();
  }
}

await main();
