// Debian's Chromium, headless, driven by playwright-core, with a fresh profile
// folder per launch (reused only when a test restarts "the app" on purpose).
import { chromium } from "playwright-core";
import { mkdtempSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const CHROMIUM = process.env.TORVANE_CHROMIUM || "/usr/bin/chromium";

export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

export function chromiumAvailable() {
  return existsSync(CHROMIUM);
}

// Each profile holds several megabytes; they go when the test file's process
// ends, whatever the outcome, so a full run does not fill the disk.
const profiles = [];
process.on("exit", () => {
  for (const dir of profiles) rmSync(dir, { recursive: true, force: true });
});

export function freshProfile() {
  const dir = mkdtempSync(join(tmpdir(), "torvane-chromium-"));
  profiles.push(dir);
  return dir;
}

// Watches what must never happen on the page: script errors, console errors
// and content security policy violations.
const WATCH_SCRIPT = () => {
  window.__cspViolations = [];
  document.addEventListener("securitypolicyviolation", (event) => {
    window.__cspViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  window.__opened = [];
  window.open = (url, target, features) => {
    window.__opened.push({ url: String(url), target, features });
    return null;
  };
};

// Every wait and navigation of a test may take this long before it fails:
// Playwright's 30 s were reached by a page load on a busy two-core machine
// running a test file per core, and a test should fail on what the page does,
// not on the machine's load (a real hang still fails, later).
const WAIT_MS = 120_000;

async function watched(context) {
  context.setDefaultTimeout(WAIT_MS);
  await context.addInitScript(WATCH_SCRIPT);
  return context;
}

export async function launch({ profile = freshProfile(), viewport = { width: 1180, height: 780 } } = {}) {
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport,
  });
  return { context: await watched(context), profile };
}

// One browser per test file, a fresh context per test: a context has its own
// storage, cache and permissions, as a fresh profile does, and opening one
// costs a fraction of starting Chromium (which a page-tier run otherwise did
// for every test). Tests that restart "the app" on one profile use launch().
let shared = null;

export async function openContext({ viewport = { width: 1180, height: 780 } } = {}) {
  shared ??= chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  return { context: await watched(await (await shared).newContext({ viewport })) };
}

export async function closeSharedBrowser() {
  const browser = await shared;
  shared = null;
  await browser?.close();
}

// Opens the page; `bridge` (optional) scripts window.__TORVANE__ before any
// page script runs.
export async function openPage(context, url, { bridge, page: given } = {}) {
  const blank = context.pages()[0] && context.pages()[0].url() === "about:blank" ? context.pages()[0] : null;
  const page = given || blank || await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`pageerror: ${error.message}`));
  page.on("console", (message) => {
    // Failed loads are judged by the response listener below.
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) {
      problems.push(`console: ${message.text()}`);
    }
  });
  page.on("response", (response) => {
    const url = new URL(response.url());
    if (response.status() >= 400 && url.pathname !== "/favicon.ico") problems.push(`http ${response.status()}: ${url.pathname}`);
  });
  if (bridge) await page.addInitScript(installFakeBridge, bridge);
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById("appShell")?.dataset.workspaceTab !== undefined);
  return { page, problems };
}

export async function pageProblems(page, problems) {
  const csp = await page.evaluate(() => window.__cspViolations.slice());
  return [...problems, ...csp.map((text) => `csp: ${text}`)];
}

// A scripted bridge with the same surface as the shell's: invoke(name, args)
// → promise (rejects with a bare string), listen(event, cb) → promise of an
// unlisten function; callbacks receive {event, payload}.
function installFakeBridge(config) {
  const commands = { ...(config.commands || {}) };
  const calls = [];
  const listeners = [];
  // Calls of a rule {hold: true} wait until the test releases them, in order.
  const held = [];
  const clone = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  window.__fakeBridge = {
    calls,
    setCommand(name, rule) { commands[name] = rule; },
    emit(event, payload) {
      for (const entry of listeners.slice()) if (entry.event === event) entry.cb({ event, payload: clone(payload) });
      return listeners.filter((entry) => entry.event === event).length;
    },
    listenerCount(event) { return listeners.filter((entry) => entry.event === event).length; },
    heldCount(name) { return held.filter((entry) => entry.name === name).length; },
    // Answers the oldest held call of `name` with {result} or {reject}
    // (the rule's own answer when none is given); false when none is held.
    release(name, answer) {
      const index = held.findIndex((entry) => entry.name === name);
      if (index < 0) return false;
      const [entry] = held.splice(index, 1);
      const given = answer || entry.rule;
      if (Object.prototype.hasOwnProperty.call(given, "reject")) entry.reject(given.reject);
      else entry.resolve(clone(given.result));
      return true;
    },
  };
  const bridge = {
    invoke(name, args) {
      calls.push({ name, args: clone(args) });
      // Lets a test see calls made while the page is being left.
      if (typeof window.__reportCall === "function") window.__reportCall(name);
      const rule = Object.prototype.hasOwnProperty.call(commands, name) ? commands[name] : config.fallback;
      if (!rule) return Promise.reject(`Command ${name} not found`);
      if (rule.hold) return new Promise((resolve, reject) => held.push({ name, rule, resolve, reject }));
      return new Promise((resolve, reject) => {
        setTimeout(() => {
          if (Object.prototype.hasOwnProperty.call(rule, "reject")) reject(rule.reject);
          else resolve(clone(rule.result));
        }, rule.delayMs || 0);
      });
    },
  };
  if (!config.noListen) {
    bridge.listen = (event, cb) => {
      if (config.listenReject) return Promise.reject(config.listenReject);
      const entry = { event, cb };
      listeners.push(entry);
      return Promise.resolve(() => {
        const index = listeners.indexOf(entry);
        if (index >= 0) listeners.splice(index, 1);
      });
    };
  }
  Object.defineProperty(window, "__TORVANE__", { value: Object.freeze(bridge), configurable: false });
}
