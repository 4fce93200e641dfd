// The real launcher window under Xvfb, driven through WebKitWebDriver: start-up
// failures, the window and its page, the content-security policy, the game
// flow against the loopback HTTPS demo distribution from an empty data root,
// saving settings, the official feeds included, as a shipped launcher does,
// Open folder on a desktop without a file manager, and the refusal of pages
// that are not the application's own.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { record_announcements } from "../ui/announcements.mjs";
import { Session, run_launcher, sleep, start_distribution, stop_all, temp_folder, wait_for } from "./webdriver.mjs";

// The build's distribution host: the demo distribution stands in for it.
const HOST = process.env.VANTMOOR_DISTRIBUTION_HOST;
const SETUP_FAILURE = "Failed to setup app: error encountered during setup hook: ";
let distribution;
let data_root;
let session;

before(async () => {
  distribution = await start_distribution(60);
  data_root = join(temp_folder("vantmoor-window-"), "data");  // does not exist yet
  session = await Session.start({ ...distribution, VANTMOOR_DATA_ROOT: data_root });
});

after(async () => {
  if (session) await session.end().catch(() => {});
  await stop_all();
});

async function save_screenshot(name) {
  const folder = process.env.VANTMOOR_WINDOW_SCREENSHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, `${name}.png`), Buffer.from(await session.screenshot(), "base64"));
}

function toast_text() {
  return session.run("const t = document.querySelector('.toast-text'); return t ? t.textContent : '';");
}

// Waits for the toast, then dismisses it so that it covers no button.
async function wait_for_toast(text, timeout_ms = 120000) {
  await wait_for(`toast "${text}"`, async () => (await toast_text()) === text, timeout_ms);
  await session.click("#dismiss-toast");
}

// Calls a command through the page's bridge; resolves with {ok, value|error}.
function invoke(command, args) {
  return session.run_async(
    "const done = arguments[arguments.length - 1];" +
      "window.vantmoor.invoke(arguments[0], arguments[1]).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));",
    command, args);
}

// Whether this build wires the command to its engine operation.
async function command_available(command, args) {
  const answer = await invoke(command, args);
  return answer.ok || !String(answer.error).endsWith("is not available in this build.");
}

async function select_game(id) {
  await session.click('[data-view="library"]');
  await session.click(`.game-card[data-game="${id}"]`);
}

// Opens the game's "Manage installation" section (kept open across renders).
async function open_manage(id) {
  await select_game(id);
  if (!(await session.run("const d = document.querySelector('details.manage'); return !!d && d.open;")))
    await session.click("details.manage > summary");
}

test("start-up with an empty or relative data root ends with exit code 101 and the engine's message", async () => {
  for (const root of ["", "relative/data"]) {
    const { code, stderr } = await run_launcher({ ...distribution, VANTMOOR_DATA_ROOT: root });
    assert.equal(code, 101, root);
    assert.equal(stderr, `${SETUP_FAILURE}Launcher data directory must be absolute\n`, root);
  }
});

test("a second launcher on the same data root ends with 101 while the first keeps running", async () => {
  const { code, stderr } = await run_launcher({ ...distribution, VANTMOOR_DATA_ROOT: data_root });
  assert.equal(code, 101);
  assert.equal(stderr, `${SETUP_FAILURE}Another Vantmoor Games instance is using this data folder\n`);
  assert.equal(await session.title(), "Vantmoor Games");
  assert.equal((await invoke("plugin:app|version", {})).value, "0.2.7");
});

test("the window has the product title and opens at 1280 by 820", async () => {
  const found = execFileSync("xdotool", ["search", "--sync", "--name", "^Vantmoor Games$", "getwindowgeometry"], { encoding: "utf8" });
  assert.match(found, /Geometry: 1280x820/);
  const viewport = await session.run("return [window.innerWidth, window.innerHeight];");
  assert.deepEqual(viewport, [1280, 820]);
});

test("the page comes from the embedded assets and runs under the policy", async () => {
  assert.match(await session.url(), /^vantmoor:\/\/app\//);
  const page = await wait_for("the rendered page", async () => {
    const facts = await session.run(`
      const logo = document.querySelector("img[src='/vantmoor-launcher-logo.png'], img[src$='vantmoor-launcher-logo.png']");
      return {
        rendered: document.getElementById("app").children.length > 0,
        styled: [...document.styleSheets].some((s) => s.href && s.href.endsWith("/assets/index-BNkm9zwc.css") && s.cssRules.length > 0),
        logo: logo ? logo.complete && logo.naturalWidth : 0,
        version: (document.querySelector(".app-version") || {}).textContent || "",
        resources: performance.getEntriesByType("resource").map((r) => r.name),
      };`);
    return facts.rendered && facts.styled && facts.logo > 0 && facts.version ? facts : null;
  });
  assert.equal(page.logo, 1814);
  assert.equal(page.version, "v0.2.7");
  for (const name of page.resources) assert.match(name, /^vantmoor:\/\/app\//);

  // An inline script is refused by the policy and reported as a violation.
  const inline = await session.run_async(`
    const done = arguments[arguments.length - 1];
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
    const script = document.createElement("script");
    script.textContent = "window.inline_script_ran = true;";
    document.body.appendChild(script);
    setTimeout(() => done({ ran: window.inline_script_ran === true, violations }), 500);`);
  assert.equal(inline.ran, false);
  assert.ok(inline.violations.some((d) => d.startsWith("script-src")), JSON.stringify(inline.violations));
});

test("check, install with progress, verify, play, settings and uninstall from an empty data root", async (t) => {
  // The start-up sequence checks the demo feed: both demo games are listed.
  await wait_for("two games in the library", async () =>
    (await session.run("return document.querySelectorAll('.game-card[data-game]').length;")) === 2);
  await save_screenshot("library");
  await session.click("#check-updates");
  await wait_for_toast("Library checked. Only verified releases are shown.");

  await select_game("lantern-keep");
  await session.click('button[data-action="install"][data-game="lantern-keep"]');
  const progress = await wait_for("download progress", () => session.run(`
    const bar = document.querySelector(".progress-card .progress-bar");
    const phase = document.querySelector(".progress-card .phase");
    return bar && Number(bar.getAttribute("aria-valuenow")) > 0 && Number(bar.getAttribute("aria-valuenow")) < 100
      ? { percent: Number(bar.getAttribute("aria-valuenow")), phase: phase.textContent } : null;`));
  assert.ok(progress.percent > 0 && progress.percent < 100, JSON.stringify(progress));
  await save_screenshot("downloads");
  await wait_for_toast("Installation complete. Your game is ready.");
  const game = join(data_root, "games", "lantern-keep");
  const versions = readdirSync(join(game, "versions"));
  assert.equal(versions.length, 1);
  assert.ok(existsSync(join(game, "versions", versions[0], "lantern-keep.exe")));

  await open_manage("lantern-keep");
  await session.click('button[data-action="verify"][data-game="lantern-keep"]');
  await wait_for_toast("Verified every installed file against the signed inventory.");

  await t.test("play starts the game in its data folder", async (t) => {
    if (!(await command_available("launch_game", { gameId: "" }))) return t.skip("launch_game is not in this build");
    await select_game("lantern-keep");
    await session.click('button[data-action="play"][data-game="lantern-keep"]');
    await wait_for_toast("Game launched. Have a good session.");
    await wait_for("the save file", () => existsSync(join(game, "data", "lantern-save.txt")));
  });

  await t.test("settings are saved", async (t) => {
    const state = (await invoke("get_state", {})).value;
    if (!(await command_available("save_settings", { settings: state.settings }))) return t.skip("save_settings is not in this build");
    await session.click('[data-view="settings"]');
    await session.click('#settings-form input[name="autoUpdate"]');
    await session.click('#settings-form button[type="submit"]');
    await wait_for_toast("Settings saved.");
    const stored = JSON.parse(readFileSync(join(data_root, "state.json"), "utf8"));
    assert.equal(stored.settings.autoUpdate, !state.settings.autoUpdate);
  });

  await t.test("uninstall keeps the player data", async (t) => {
    if (!(await command_available("uninstall_game", { gameId: "", confirmedDigest: "" }))) return t.skip("uninstall_game is not in this build");
    mkdirSync(join(game, "data"), { recursive: true });
    writeFileSync(join(game, "data", "keep.txt"), "mine");
    await open_manage("lantern-keep");
    // A game that still runs (it was just played) cannot be uninstalled: the
    // page enables the button once its poll sees the game end.
    await wait_for("the game to end", () => session.run(
      "const b = document.querySelector('button[data-action=\"uninstall\"][data-game=\"lantern-keep\"]'); return !!b && !b.disabled;"), 30000);
    await session.click('button[data-action="uninstall"][data-game="lantern-keep"]');
    await session.click('button[data-action="confirm-uninstall"][data-game="lantern-keep"]');
    await wait_for_toast("Game uninstalled. Saves and player data were preserved.");
    assert.equal(readFileSync(join(game, "data", "keep.txt"), "utf8"), "mine");
    assert.ok(!existsSync(join(game, "versions")) || readdirSync(join(game, "versions")).length === 0);
  });
});

// Presses keys as a player does (WebDriver key actions reach the page as the
// toolkit's key events): each key goes down in order and up in reverse.
async function press(...keys) {
  const actions = [
    ...keys.map((value) => ({ type: "keyDown", value })),
    ...[...keys].reverse().map((value) => ({ type: "keyUp", value })),
  ];
  await session.cmd("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
}
const SHIFT = "\uE008";
const TAB = "\uE004";

// The focused element (its id, classes and text) and its box beside the top bar's bottom.
function focused_box() {
  return session.run(`
    const e = document.activeElement;
    const box = e.getBoundingClientRect();
    return { focused: e.tagName + " " + e.id + " " + e.className + " " + e.textContent.trim().slice(0, 30),
      top: box.top, bottom: box.bottom, bar: document.querySelector(".top-bar").getBoundingClientRect().bottom };`);
}

test("keyboard focus in the real window: Shift+Tab after a click, and Update", async () => {
  await session.click('[data-view="library"]');
  await wait_for("the page to be idle", () => session.run(
    "const b = document.getElementById('check-updates'); return !!b && !b.disabled;"), 30000);

  // At the smallest window, a click, then Shift+Tab to "Check for updates",
  // which lies partly under the top bar: the focus scrolls it fully below the
  // bar. WebKitGTK reports this Shift+Tab with the key "Unidentified".
  await session.cmd("POST", "/window/rect", { width: 980, height: 680 });
  try {
    await wait_for("the smallest window", async () => (await session.run("return innerHeight;")) === 680);
    await session.run("const b = document.getElementById('check-updates'); window.scrollBy(0, b.getBoundingClientRect().top - 36);");
    await session.click('.game-card[data-game="ember-trail"]');
    await press(SHIFT, TAB);
    const back = await wait_for("the focus on Check for updates", async () => {
      const box = await focused_box();
      return box.focused.startsWith("BUTTON check-updates") ? box : null;
    });
    assert.ok(back.top >= back.bar, `${back.focused} at ${back.top}-${back.bottom} is under the top bar (${back.bar})`);
  } finally {
    await session.cmd("POST", "/window/rect", { width: 1280, height: 820 });
    await wait_for("the window's own size", async () => (await session.run("return innerHeight;")) === 820);
  }

  // Update, with an earlier download's card still in Downloads: the focus
  // goes to the new card's "Pause download", never to the earlier card's
  // "Back to library". The experimental channel offers a newer build.
  const installed = await invoke("install_game", { gameId: "ember-trail" });
  assert.equal(installed.ok, true, JSON.stringify(installed));
  const state = (await invoke("get_state", {})).value;
  assert.equal((await invoke("save_settings", { settings: { ...state.settings, channel: "experimental" } })).ok, true);
  assert.equal((await invoke("check_updates", {})).ok, true);
  await select_game("ember-trail");
  await session.click('button[data-action="update"][data-game="ember-trail"]');
  const seen = [];
  await wait_for("the focus on Pause download", async () => {
    const { focused } = await focused_box();
    if (seen[seen.length - 1] !== focused) seen.push(focused);
    return focused.startsWith("BUTTON cancel-download");
  }, 30000);
  assert.ok(!seen.some((f) => f.includes("Back to library")), JSON.stringify(seen));
  await wait_for_toast("Installation complete. Your game is ready.");

  // Back to the stable channel, without the game.
  const updated = (await invoke("get_state", {})).value;
  assert.equal((await invoke("save_settings", { settings: { ...updated.settings, channel: "stable" } })).ok, true);
  const game = updated.games.find((g) => g.id === "ember-trail");
  const removed = await invoke("uninstall_game", { gameId: "ember-trail", confirmedDigest: game.installedDigest });
  assert.equal(removed.ok, true, JSON.stringify(removed));
});

// Loads the page again once the current one has finished its work (a command
// it left running would make the new page's start-up wait), then opens
// Settings when the new page's start-up is done. Its start-up shows no error.
async function open_settings_afresh() {
  await session.click('[data-view="library"]');
  await wait_for("the page to be idle", () => session.run(
    "const b = document.getElementById('check-updates'); return !!b && !b.disabled;"), 30000);
  await session.navigate("vantmoor://app/index.html");
  // The page re-renders while it starts (its state, version and update
  // checks arrive one by one), and a click that meets a re-render can land on
  // the layout before it: click the Settings entry until the form shows.
  await wait_for("the settings view", async () => {
    if (await session.run("return !!document.getElementById('settings-form');")) return true;
    await session.click('.nav-entry[data-view="settings"]');
    return false;
  }, 30000);
  await wait_for("the settings form, ready to save", () => session.run(
    "const b = document.querySelector('#settings-form button[type=\"submit\"]'); return !!b && !b.disabled;"), 30000);
  assert.equal(await session.run("return document.querySelector('.toast.error') === null;"), true,
    `start-up error: ${await toast_text()}`);
  // A plain notice would cover the save bar.
  if (await toast_text()) await session.click("#dismiss-toast");
}

function stored_settings() {
  return JSON.parse(readFileSync(join(data_root, "state.json"), "utf8")).settings;
}

test("settings against the demo distribution save as in a shipped launcher, the official feeds included", async () => {
  const RESTORE = '#settings-form input[name="restoreFeeds"]';
  const official_release = `https://${HOST}/distribution/{channel}/feed.json`;
  const official_launcher = `https://${HOST}/distribution/launcher/feed.json`;

  // The demo's settings are the built-in ones: no custom-feed notice.
  await open_settings_afresh();
  assert.equal(await session.run(`return document.querySelector('${RESTORE}') === null;`), true,
    "a fresh demo shows the custom-feed notice");
  assert.doesNotMatch(await session.run("return document.body.textContent;"), /older or custom feed/);
  assert.equal(stored_settings().launcherUpdateEndpoint, official_launcher);

  // The page has no field for the player name: the bridge saves it as the
  // page would, and the page's own save keeps it.
  const state = (await invoke("get_state", {})).value;
  const named = await invoke("save_settings", { settings: { ...state.settings, playerName: "Wren-7" } });
  assert.equal(named.ok, true, JSON.stringify(named));
  await open_settings_afresh();
  await session.click('#settings-form button[type="submit"]');
  await wait_for_toast("Settings saved.");
  assert.equal(stored_settings().playerName, "Wren-7");

  // Experimental, then the official feeds restored from the form.
  const experimental = await invoke("save_settings", { settings: { ...stored_settings(), channel: "experimental" } });
  assert.equal(experimental.ok, true, JSON.stringify(experimental));
  await open_settings_afresh();
  await session.click(RESTORE);
  assert.equal(await session.run(`return document.querySelector('${RESTORE}').checked;`), true);
  await session.click('#settings-form button[type="submit"]');
  await wait_for_toast("Settings saved.");
  const restored = stored_settings();
  assert.equal(restored.channel, "stable");
  assert.equal(restored.releaseEndpoint, official_release);
  assert.equal(restored.launcherUpdateEndpoint, official_launcher);
  assert.equal(restored.playerName, "Wren-7");
  await wait_for("the stable channel shown, the notice gone", () => session.run(`
    const pill = document.querySelector(".channel-pill");
    return document.querySelector('${RESTORE}') === null && !!pill && pill.textContent.trim() === "stable channel";`));
});

test("Open folder with no file manager: the same error again is announced again", async () => {
  // A launcher of its own whose PATH holds no opener, on a data root of its own.
  const bare = await Session.start({
    ...distribution,
    VANTMOOR_DATA_ROOT: join(temp_folder("vantmoor-window-"), "data"),
    PATH: temp_folder("vantmoor-no-programs-"),
  });
  try {
    const announced = () => bare.run("return window.__announced;");
    const marked = () => bare.run('return document.querySelector("#app .shell")?.dataset.mark === "1";');
    await wait_for("the settings view", async () => {
      if (await bare.run("return !!document.getElementById('open-data');")) return true;
      await bare.click('.nav-entry[data-view="settings"]');
      return false;
    });
    await wait_for("the start-up's work done", () => bare.run(
      "const b = document.getElementById('save-settings'); return !!b && !b.disabled;"));
    await bare.run(`(${record_announcements})();`);
    await bare.click("#open-data");
    await wait_for("the first error announced", async () => (await announced()).includes("program not found"));

    await bare.run('document.querySelector("#app .shell").dataset.mark = "1";');
    await bare.run(`(${record_announcements})();`);
    await bare.click("#open-data");
    await wait_for("the second error announced", async () => (await announced()).includes("program not found"));
    assert.equal(await bare.run('return document.querySelector(".toast[role=alert] .toast-text").textContent;'), "program not found");
    assert.equal(await marked(), true, "the page was rebuilt");
  } finally {
    await bare.end().catch(() => {});
  }
});

test("navigation elsewhere is refused, and a foreign page gets no answers", async () => {
  await session.cmd("POST", "/timeouts", { pageLoad: 5000 });
  await session.navigate("https://example.invalid/").catch(() => {});
  await sleep(300);
  assert.match(await session.url(), /^vantmoor:\/\/app\//);
  assert.equal(await session.run("return window.open('https://example.invalid/') === null;"), true);

  // The empty document is the one other page the window may show.
  await session.navigate("about:blank");
  assert.equal(await session.url(), "about:blank");
  const answer = await session.run_async(`
    const done = arguments[arguments.length - 1];
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantmoor;
    if (!handler) return done("no handler");
    handler.postMessage(JSON.stringify({ command: "get_state", args: {} })).then(done, (e) => done("error " + e));`);
  assert.equal(answer, '{"ok":false,"error":"Command get_state not allowed by ACL"}');
  await session.navigate("vantmoor://app/index.html");
  assert.equal((await invoke("plugin:app|version", {})).value, "0.2.7");
});
