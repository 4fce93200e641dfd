// The page in WebKitGTK, the engine of the launcher's window (Debian's
// MiniBrowser, driven through WebKitWebDriver under Xvfb), served as the
// browser tests serve it, with their scripted bridge: what the real launcher
// cannot be made to meet simply. Its web view reaches no distribution for
// screenshots, so here the page's own server fails one and serves it later;
// and a Pause the launcher refuses twice.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { record_announcements } from "../ui/announcements.mjs";
import {
  SCREENSHOT_PNG,
  UI_DIR,
  fail,
  game,
  hold,
  install_stub,
  not_installed,
  ok,
  progress,
  quiet_start,
  settings,
  start_server,
  view,
} from "../ui/harness.mjs";
import { Session, stop_all, wait_for } from "./webdriver.mjs";

// Loaded before the page's own script: the scripted bridge of the browser tests.
const BRIDGE = "/scripted-bridge.js";
const PAGE = readFileSync(join(UI_DIR, "index.html"), "utf8").replace(
  '<script type="module"',
  `<script src="${BRIDGE}"></script>\n    <script type="module"`,
);
assert.ok(PAGE.includes(BRIDGE), "the page has no module script to go before");

let server;
let origin;
let session;
// The answers of the next page load, and the media the server serves.
let responses = {};
let media_served = false;
let media_asked = 0;

function answer(url) {
  if (url.pathname === "/" || url.pathname === "/index.html") {
    return { status: 200, type: "text/html; charset=utf-8", body: PAGE };
  }
  if (url.pathname === BRIDGE) {
    return { status: 200, type: "text/javascript; charset=utf-8", body: `(${install_stub})(${JSON.stringify({ responses })});` };
  }
  if (url.pathname.startsWith("/media/")) {
    media_asked += 1;
    return media_served ? { status: 200, type: "image/png", body: SCREENSHOT_PNG } : { status: 404 };
  }
  return null;
}

before(async () => {
  server = await start_server(answer);
  origin = `http://127.0.0.1:${server.address().port}`;
  session = await Session.start({}, { binary: process.env.VANTMOOR_WEBKIT_BROWSER, args: ["--automation"] });
});

after(async () => {
  if (session) await session.end().catch(() => {});
  await stop_all();
  await new Promise((resolve) => server?.close(resolve));
});

// Loads the page with the state `fields` and the further `more` answers, and
// waits for the end of its start-up (automatic game updates off).
async function open_started(fields, more = {}) {
  const state = view({ ...fields, settings: settings({ autoUpdate: false }) });
  responses = { ...quiet_start(state), ...more };
  await session.navigate(`${origin}/`);
  await wait_for("the page's start-up", () =>
    session.run(`return !!window.__stub && window.__stub.calls.some((c) => c.command === "check_updates") &&
      document.getElementById("check-updates")?.disabled === false;`));
}

const tick = () => session.run("window.__stub.tick();");
const calls_of = (command) => session.run("return window.__stub.calls.filter((c) => c.command === arguments[0]).length;", command);
// Marks the rendered page; the mark is gone once the page is rebuilt.
const mark = () => session.run('document.querySelector("#app .shell").dataset.mark = "1";');
const still_marked = () => session.run('return document.querySelector("#app .shell")?.dataset.mark === "1";');
const announced = () => session.run("return window.__announced;");
const toast = () => session.run(`const t = document.querySelector(".toast");
  return t && { text: t.querySelector(".toast-text").textContent, role: t.getAttribute("role") };`);

test("a screenshot that failed to load is asked for again at the next poll and appears once its file loads", async () => {
  const shot = { url: `${origin}/media/lantern-coast-shot-1.png`, alt: "The harbour at dusk" };
  media_served = false;
  await open_started({ games: [game({ listing: { ...game().listing, screenshots: [shot] } })] });
  // The card's image and the screenshot in the opened section both fail.
  await session.click("details.screenshots > summary");
  const images = () => session.run(`return [...document.querySelectorAll(".game-card img, .shots img")]
    .map((i) => ({ hidden: i.hidden, loaded: i.complete && i.naturalWidth > 0 }));`);
  await wait_for("both images hidden", async () => (await images()).filter((i) => i.hidden).length === 2);
  await mark();

  // Still not there: asked for again at the next poll (both images may share
  // one request), and hidden once the new attempts have failed too.
  const asked = media_asked;
  await tick();
  await wait_for("the screenshot asked for again", () => media_asked > asked);
  await wait_for("the new attempts to end", () => session.run(
    'return [...document.querySelectorAll(".game-card img, .shots img")].every((i) => i.complete);'));
  assert.deepEqual(await images(), [{ hidden: true, loaded: false }, { hidden: true, loaded: false }]);

  // The file is there: a later poll shows both (the pause after a failure
  // grows, so not necessarily the next one), the page left as it is.
  media_served = true;
  const shown = async () => (await images()).every((i) => !i.hidden && i.loaded);
  for (let poll = 0; poll < 40 && !(await shown()); poll += 1) {
    await tick();
    await wait_for("the attempts to end", () => session.run(
      'return [...document.querySelectorAll(".game-card img, .shots img")].every((i) => i.complete);'));
  }
  await wait_for("both images shown", shown);
  assert.equal(await still_marked(), true, "the page was rebuilt");
  assert.equal(await session.run('return document.querySelector("details.screenshots").open;'), true);
});

test("a Pause the launcher refuses twice is announced twice, the page left as it is", async () => {
  const message = "Launcher is shutting down";
  const games = [not_installed()];
  await open_started({ games }, { install_game: [hold()], cancel_download: [fail(message)] });
  await session.click('.game-detail [data-action="install"]');
  await wait_for("the install to wait", () => session.run('return window.__stub.held.some((h) => h.command === "install_game");'));
  await session.run("window.__stub.set('get_state', [arguments[0]]);", ok(view({ games, download: progress({ gameId: "moor-runner" }) })));
  await tick();

  await session.run(`(${record_announcements})();`);
  await session.click("#cancel-download");
  await wait_for("the first error announced", async () => (await announced()).some((text) => text.includes(message)));
  await mark();
  await session.run(`(${record_announcements})();`);
  await session.click("#cancel-download");
  await wait_for("the second Pause", async () => (await calls_of("cancel_download")) === 2);
  await wait_for("the second error announced", async () => (await announced()).some((text) => text.includes(message)), 30000);
  assert.deepEqual(await toast(), { text: message, role: "alert" });
  assert.equal(await still_marked(), true, "the page was rebuilt");
});

test("an error shown while download progress rebuilds the page is announced once", async () => {
  const message = "Launcher is shutting down";
  const games = [not_installed()];
  const downloading = (received) => ok(view({ games, download: progress({ gameId: "moor-runner", received }) }));
  await open_started({ games }, { install_game: [hold()], cancel_download: [fail(message)] });
  await session.click('.game-detail [data-action="install"]');
  await wait_for("the install to wait", () => session.run('return window.__stub.held.some((h) => h.command === "install_game");'));
  await session.run("window.__stub.set('get_state', [arguments[0]]);", downloading(1048576));
  await tick();

  await session.run(`(${record_announcements})();`);
  await session.click("#cancel-download");
  await wait_for("the error shown", async () => (await toast())?.text === message);
  for (let poll = 1; poll <= 10; poll += 1) {
    await mark();
    await session.run("window.__stub.set('get_state', [arguments[0]]);", downloading(1048576 * (poll + 1)));
    await tick();
    await wait_for(`poll ${poll} to rebuild the page`, async () => !(await still_marked()));
  }
  const times = (await announced()).filter((text) => text.includes(message)).length;
  assert.equal(times, 1, `announced ${JSON.stringify(await announced())}`);
});
