// The real page in headless Chromium, served as the window serves it, talking to the real native
// commands on a stand-in machine. The test supplies the page's host API through the `System.api`
// hook: each of its six methods runs build/quillmere-invoke with the machine's environment.
//
// Everything that would be a fault whatever the test does is collected here and checked when the
// test ends: console errors, uncaught page errors, content-security violations, dialogs (alert,
// confirm, prompt) and host calls that did not end in an answer or a rejection.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

import { buildDir, createMachine, tempFolder } from './machine.js';
import { startPageServer } from './page-server.js';

export const artifactsDir = path.join(buildDir, 'artifacts/e2e');
export const locale = 'en-US';
// West of UTC, so day-only browser dates would show the day before if formatted in local time.
export const timeZone = 'America/New_York';

export const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

let serverPromise = null;

// One dump and one server per test process; every test opens its own browser against it.
export function pageServer() {
  if (!serverPromise) {
    const folder = tempFolder('page');
    execFileSync(path.join(buildDir, 'quillmere-page-dump'), [folder]);
    serverPromise = startPageServer(folder).then((server) => ({
      ...server,
      folder,
      close: async () => {
        await server.close();
        fs.rmSync(folder, { recursive: true, force: true });
      },
    }));
  }
  return serverPromise;
}

export async function closePageServer() {
  if (serverPromise) await (await serverPromise).close();
  serverPromise = null;
}

// Runs one command on the machine as the window's bridge would. Resolves with the exit code and
// the printed JSON text; the page side turns them into an answer or a rejection.
function invoke(machine, command, argsText) {
  const args = argsText === null ? [command] : [command, argsText];
  return new Promise((resolve) => {
    execFile(path.join(buildDir, 'quillmere-invoke'), args, { env: { PATH: process.env.PATH, ...machine.environment } },
      (error, stdout, stderr) => resolve({ code: error ? error.code ?? -1 : 0, text: stdout.trim(), stderr }));
  });
}

// Runs in the page before its own scripts: the wrapper's host API and the policy listener.
function installHostWrapper() {
  const send = async (command, args) => {
    const { code, text } = await window.__quillmereE2eInvoke(command, args === undefined ? null : JSON.stringify(args));
    if (code === 0) return JSON.parse(text);
    if (code === 2) throw JSON.parse(text);
    throw new Error(`quillmere-invoke ${command} ended with exit code ${code}`);
  };
  window.System = {
    api: {
      notifications: {
        getSettings: () => send('get_notification_settings'),
        getInventory: () => send('get_inventory'),
        setEnabled: (groupId, senderId, enabled) => send('set_source_enabled', { groupId, senderId, enabled }),
        getLogs: (record = false) => send('get_notification_logs', { record }),
        clearHistory: () => send('clear_notification_history'),
        openSettings: () => send('open_notification_settings'),
      },
    },
  };
  window.addEventListener('securitypolicyviolation', (event) => {
    window.__quillmereE2eViolation(`${event.effectiveDirective} blocked ${event.blockedURI} ${event.sample}`);
  }, true);
}

// The next call of a held command waits for the test to release it.
function holdable() {
  const holds = new Map();
  return {
    hold(command) {
      let arrived;
      let release;
      const started = new Promise((resolve) => { arrived = resolve; });
      const released = new Promise((resolve) => { release = resolve; });
      holds.set(command, { arrived, released });
      return { started, release };
    },
    async wait(command) {
      const hold = holds.get(command);
      if (!hold) return;
      holds.delete(command);
      hold.arrived();
      await hold.released;
    },
  };
}

// With `clock`, the page's timers run when the test moves the clock on (page.clock.runFor).
export async function openApp(machine, { storage = {}, clock = false } = {}) {
  const server = await pageServer();
  const profile = tempFolder('chromium');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 1040, height: 780 },
    locale,
    timezoneId: timeZone,
  });
  const problems = [];
  const calls = [];
  const holds = holdable();
  let pending = 0;
  await context.exposeFunction('__quillmereE2eInvoke', async (command, argsText) => {
    const call = { command, args: argsText === null ? undefined : JSON.parse(argsText) };
    calls.push(call);
    pending += 1;
    try {
      await holds.wait(command);
      const { code, text, stderr } = await invoke(machine, command, argsText);
      Object.assign(call, { code, answer: text ? JSON.parse(text) : undefined });
      if (code !== 0 && code !== 2) problems.push(`quillmere-invoke ${command}: exit code ${code}: ${stderr}`);
      return { code, text };
    } finally {
      pending -= 1;
    }
  });
  await context.exposeFunction('__quillmereE2eViolation', (text) => problems.push(`policy violation: ${text}`));
  await context.addInitScript(installHostWrapper);
  // Local storage the page finds when it loads (its origin's keys), e.g. the recording switch.
  await context.addInitScript((entries) => {
    if (sessionStorage.getItem('quillmere-e2e-seeded')) return;
    sessionStorage.setItem('quillmere-e2e-seeded', '1');
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, storage);

  if (clock) await context.clock.install();

  const page = context.pages()[0] ?? await context.newPage();
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('dialog', (dialog) => {
    problems.push(`dialog ${dialog.type()}: ${dialog.message()}`);
    dialog.dismiss().catch(() => {});
  });
  await page.goto(`${server.origin}/`);

  return {
    page,
    calls,
    problems,
    origin: server.origin,
    callsOf: (command) => calls.filter((call) => call.command === command),
    // The next call of the command waits until `release()`; `started` tells when it has come.
    hold: (command) => holds.hold(command),
    // Waits until no host call is running and the page has had a moment to act on the answers.
    async settled() {
      for (let quiet = 0; quiet < 3;) {
        await page.waitForTimeout(50);
        quiet = pending === 0 ? quiet + 1 : 0;
      }
    },
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The frame of every test: a fresh machine and a fresh browser, checked for faults at the end.
export async function withApp(options, body) {
  const machine = createMachine();
  let app = null;
  try {
    options.prepare?.(machine);
    await options.prepareAsync?.(machine);
    app = await openApp(machine, options);
    if (options.waitForSources !== false) await sourcesShown(app.page);
    await body(app, machine);
    await app.settled();
    assert.deepEqual(app.problems, [], 'the page ran without console errors, policy violations or dialogs');
  } finally {
    await app?.close();
    machine.remove();
  }
}

export async function sourcesShown(page) {
  await page.locator('#content[aria-busy="false"] .group-list').waitFor();
}

// Retries an assertion until it holds or the time is up; the page answers asynchronously.
export async function eventually(check, timeout = 10_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

export async function text(locator) {
  return (await locator.textContent())?.trim();
}

export async function texts(locator) {
  return (await locator.allTextContents()).map((value) => value.trim());
}

export async function feedbackIs(page, message, { error = false } = {}) {
  await eventually(async () => {
    assert.equal(await text(page.locator('#feedback')), message);
    assert.equal(await page.locator('#feedback').isVisible(), true);
    assert.equal(await page.locator('#feedback').getAttribute('class'), error ? 'error' : '');
  });
}

export async function screenshot(page, name) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactsDir, `${name}.png`) });
}

export async function openGroup(page, name) {
  await page.locator('.group-row', { has: page.locator('.group-name', { hasText: name }) }).click();
  await page.locator('#content h1', { hasText: name }).waitFor();
}

export function senderRow(page, name) {
  return page.locator('.sender-row', { has: page.locator('.sender-name').getByText(name, { exact: true }) });
}
