// Shared fixture of the page tests: a loopback server that sends the generated
// page with the launcher's content-security policy, Debian's Chromium driven by
// playwright-core, and a scripted bridge injected before the page runs.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { chromium } from "playwright-core";

export const UI_DIR = process.env.VANTMOOR_UI_DIR;
export const HOST = process.env.VANTMOOR_DISTRIBUTION_HOST;
export const SCREENSHOT_DIR = process.env.VANTMOOR_UI_SCREENSHOTS || "";
if (!UI_DIR || !HOST) {
  throw new Error("Run through CTest: VANTMOOR_UI_DIR and VANTMOOR_DISTRIBUTION_HOST must be set");
}

export const OFFICIAL_RELEASE_FEED = `https://${HOST}/distribution/{channel}/feed.json`;
export const OFFICIAL_LAUNCHER_FEED = `https://${HOST}/distribution/launcher/feed.json`;
export const MEDIA = `https://${HOST}/media/`;

// Every wait ends on the event it waits for; its deadline only bounds a fault,
// far above what a busy machine needs, with several pages at once.
const WAIT_LIMIT_MS = 90000;

export const CSP = [
  "default-src 'self'",
  `img-src 'self' ${MEDIA}`,
  "style-src 'self' 'unsafe-inline'",
  "connect-src ipc: http://ipc.localhost",
  "script-src 'self'",
  "base-uri 'none'",
  "object-src 'none'",
  "form-action 'none'",
].join("; ");

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
};

// Stands in for a screenshot on the distribution service.
export const SCREENSHOT_PNG = fs.readFileSync(new URL("fixtures/screenshot.png", import.meta.url));

// Serves the generated page under the launcher's policy. `answer` (url) may
// answer a request itself with {status, type, body}; with nothing, the page's
// own files are served.
export function start_server(answer = () => null) {
  const root = path.resolve(UI_DIR);
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    const own = answer(url);
    if (own) {
      const headers = { "Content-Security-Policy": CSP, "Cache-Control": "no-store" };
      if (own.type) headers["Content-Type"] = own.type;
      response.writeHead(own.status, headers);
      response.end(own.body);
      return;
    }
    const relative = url.pathname === "/" ? "index.html" : decodeURIComponent(url.pathname).slice(1);
    const file = path.resolve(root, relative);
    const type = CONTENT_TYPES[path.extname(file)];
    if (!file.startsWith(root + path.sep) || !type || !fs.existsSync(file)) {
      response.writeHead(404, { "Content-Security-Policy": CSP });
      response.end();
      return;
    }
    response.writeHead(200, { "Content-Type": type, "Content-Security-Policy": CSP, "Cache-Control": "no-store" });
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Runs in the page before its script. Records every call, answers each command
// from a queue of scripted answers (the last one repeats), holds an answer until
// the test releases it, and collects policy violations. The poll's interval is
// captured so the test fires its ticks itself.
export function install_stub(config) {
  const responses = config.responses;
  const calls = [];
  const held = [];
  const violations = [];
  const intervals = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  window.setInterval = (callback, ms) => {
    intervals.push({ callback, ms });
    return intervals.length;
  };
  const settle = (spec, resolve, reject) => {
    if ("error" in spec) reject(spec.error);
    else resolve(structuredClone(spec.value));
  };
  window.vantmoor = {
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      return new Promise((resolve, reject) => {
        const queue = responses[command];
        if (!queue || queue.length === 0) {
          reject(`Command ${command} not found`);
          return;
        }
        const spec = queue.length > 1 ? queue.shift() : queue[0];
        if (spec.hold) held.push({ command, resolve, reject });
        else settle(spec, resolve, reject);
      });
    },
  };
  window.__stub = {
    calls,
    held,
    violations,
    intervals,
    set(command, specs) {
      responses[command] = specs;
    },
    release(command, spec) {
      const index = held.findIndex((h) => h.command === command);
      if (index < 0) throw new Error(`nothing held for ${command}`);
      const [entry] = held.splice(index, 1);
      settle(spec, entry.resolve, entry.reject);
    },
    tick() {
      for (const interval of intervals) interval.callback();
    },
  };
}

export const ok = (value) => ({ value });
export const fail = (error) => ({ error });
export const hold = () => ({ hold: true });

// Whether the distribution service serves a media file: all but "missing" ones.
const serves_media = (url) => !url.includes("missing");

// Routes every request: the page's own server passes, the distribution
// service's media path gets a small image where `media` (url) says it serves
// it (the browser never reaches the network), anything else is refused.
async function route_requests(context, origin, media) {
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url.startsWith(origin)) return route.continue();
    if (url.startsWith(MEDIA) && media(url)) {
      return route.fulfill({ status: 200, contentType: "image/png", body: SCREENSHOT_PNG });
    }
    return route.abort();
  });
}

export class Harness {
  async start() {
    this.server = await start_server();
    this.origin = `http://127.0.0.1:${this.server.address().port}`;
    this.browser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      headless: true,
      timeout: WAIT_LIMIT_MS,
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    });
  }

  async stop() {
    await this.browser?.close();
    await new Promise((resolve) => this.server?.close(resolve));
  }

  // Opens the page with the given scripted answers ({command: [spec, ...]});
  // `media` (url) tells, at each request, whether a media file is served.
  async open(responses, { viewport = { width: 1280, height: 820 }, media = serves_media } = {}) {
    const context = await this.browser.newContext({ viewport });
    await route_requests(context, this.origin, media);
    context.setDefaultTimeout(WAIT_LIMIT_MS);
    const page = await context.newPage();
    const ui = new PageUnderTest(context, page);
    page.on("console", (message) => {
      if (message.type() === "error") ui.console_errors.push(message.text());
    });
    page.on("pageerror", (error) => ui.console_errors.push(String(error)));
    await page.addInitScript(install_stub, { responses });
    await page.goto(`${this.origin}/`);
    return ui;
  }

  // Opens a page whose start-up sequence has finished, with automatic game
  // updates off so that every later command comes from the test; `responses`
  // scripts the answers of further commands.
  async open_started(fields = {}, { responses = {}, viewport, media } = {}) {
    const state = view({ ...fields, settings: { ...(fields.settings || settings()), autoUpdate: false } });
    const ui = await this.open({ ...quiet_start(state), ...responses }, { viewport, media });
    await ui.page.waitForFunction(() => window.__stub.calls.some((c) => c.command === "check_updates"));
    await ui.settle();
    return ui;
  }
}

class PageUnderTest {
  constructor(context, page) {
    this.context = context;
    this.page = page;
    this.console_errors = [];
  }

  async close() {
    await this.context.close();
  }

  calls() {
    return this.page.evaluate(() => window.__stub.calls);
  }

  // The commands sent so far, in order, without the periodic state reads.
  async commands({ include_state = false } = {}) {
    const calls = await this.calls();
    return calls.map((c) => c.command).filter((c) => include_state || c !== "get_state");
  }

  async calls_of(command) {
    return (await this.calls()).filter((c) => c.command === command);
  }

  set(command, specs) {
    return this.page.evaluate(([c, s]) => window.__stub.set(c, s), [command, specs]);
  }

  release(command, spec) {
    return this.page.evaluate(([c, s]) => window.__stub.release(c, s), [command, spec]);
  }

  async wait_held(command) {
    await this.page.waitForFunction((c) => window.__stub.held.some((h) => h.command === c), command);
  }

  async tick() {
    await this.page.evaluate(() => window.__stub.tick());
    await this.settle();
  }

  // Lets every promise chain already started run to its end.
  async settle() {
    await this.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 30)));
  }

  async wait_text(text, selector = "#app") {
    await this.page.waitForFunction(
      ([s, t]) => document.querySelector(s)?.innerText.includes(t),
      [selector, text],
      { timeout: WAIT_LIMIT_MS },
    );
  }

  async text(selector = "#app") {
    return this.page.locator(selector).first().innerText();
  }

  async toast() {
    const toast = this.page.locator(".toast");
    if ((await toast.count()) === 0) return null;
    return {
      text: await toast.locator(".toast-text").innerText(),
      error: (await toast.getAttribute("class")).includes("error"),
      role: await toast.getAttribute("role"),
    };
  }

  async wait_toast(text) {
    await this.wait_text(text, ".toast");
    return this.toast();
  }

  // No policy violation and no script error happened.
  async assert_clean({ allow = [] } = {}) {
    const violations = await this.page.evaluate(() => window.__stub.violations);
    assert.deepEqual(violations, [], "content-security policy violations");
    const errors = this.console_errors.filter((e) => !allow.some((pattern) => pattern.test(e)));
    assert.deepEqual(errors, [], "console errors");
  }
}

// ---- Realistic state views ---------------------------------------------------

export function settings(overrides = {}) {
  return {
    releaseEndpoint: OFFICIAL_RELEASE_FEED,
    channel: "stable",
    autoUpdate: true,
    autoUpdateLauncher: true,
    serverHost: "",
    serverName: "",
    serverPort: 21720,
    networkMode: "public",
    discPath: null,
    launcherUpdateEndpoint: OFFICIAL_LAUNCHER_FEED,
    playerName: "",
    ...overrides,
  };
}

const DIGEST_A = "a".repeat(64);
const DIGEST_B = "b".repeat(64);

export function game(overrides = {}) {
  return {
    listing: {
      earlyAccess: false,
      description: "Sail the fog-bound coast and keep the lighthouse burning.",
      screenshots: [{ url: `${MEDIA}lantern/shot-1.png`, alt: "The harbour at dusk" }],
    },
    archiveSize: 734003200,
    unpackedSize: 1610612736,
    updateSkipped: false,
    id: "lantern-coast",
    title: "Lantern Coast",
    installedVersion: "1.4.0",
    installedDigest: DIGEST_A,
    availableVersion: "1.4.0",
    status: "installed",
    changelog: "Harbour lights flicker less.\nNew tide tables.",
    protocol: "lantern/3",
    canRollback: false,
    requiresDisc: false,
    localOnly: false,
    ...overrides,
  };
}

export function not_installed(overrides = {}) {
  return game({
    id: "moor-runner",
    title: "Moor Runner",
    installedVersion: null,
    installedDigest: null,
    availableVersion: "0.9.2",
    status: "not-installed",
    listing: null,
    changelog: "",
    archiveSize: 52428800,
    unpackedSize: 104857600,
    ...overrides,
  });
}

export function update_available(overrides = {}) {
  return game({ availableVersion: "1.5.0", status: "update-available", canRollback: true, ...overrides });
}

export function view(overrides = {}) {
  return {
    settings: settings(),
    games: [game()],
    download: null,
    dataRoot: "/home/player/.local/share/games.vantmoor.launcher",
    lastCheck: "2026-12-16T22:00:00Z",
    lastError: null,
    ...overrides,
  };
}

export function progress(overrides = {}) {
  return {
    gameId: "lantern-coast",
    phase: "downloading",
    received: 268435456,
    total: 734003200,
    message: "Downloading the signed package.",
    ...overrides,
  };
}

export { DIGEST_A, DIGEST_B };

// The answers of a quiet start: everything up to date, no launcher offer.
export function quiet_start(state = view()) {
  return {
    "plugin:app|version": [ok("0.2.7")],
    get_state: [ok(state)],
    check_launcher_update: [ok({ available: false })],
    check_updates: [ok(state)],
  };
}

// Where the focus is: whether it fell to the body, whether it is on `expected`,
// and what hides it (the top bar, the toast, the save bar, the window's edges).
export function focus_report(ui, expected) {
  return ui.page.evaluate((selector) => {
    const e = document.activeElement;
    const box = e.getBoundingClientRect();
    const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const hidden_by = [...document.querySelectorAll(".top-bar, .toast, .save-bar")]
      .filter((part) => !part.contains(e) && overlaps(box, part.getBoundingClientRect()))
      .map((part) => part.classList[0]);
    if (box.top < 0 || box.left < 0 || box.bottom > innerHeight || box.right > innerWidth) hidden_by.push("window edge");
    return {
      body: e === document.body || e === null,
      expected: e.matches(selector),
      hidden_by,
      focused: `${e.tagName} ${e.id} ${e.className} "${e.textContent.trim().slice(0, 40)}"`,
      box: [box.top, box.bottom].map(Math.round),
    };
  }, expected);
}
