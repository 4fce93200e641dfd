// The real launcher under Xvfb, opened the way a game opens it: with the
// game's mark in its environment and its working folder in the game's version
// folder. The launcher's own processes (its web and network processes) must
// not carry the mark, or they would pass for the game for as long as the
// window stays open, and Play, update and uninstall of it would be refused.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, readlinkSync } from "node:fs";
import { basename, join } from "node:path";
import { Session, start_distribution, stop_all, temp_folder, wait_for } from "./webdriver.mjs";

const GAME = "lantern-keep";
const MARK = "VANTMOOR_GAME_ID";
let distribution;
let data_root;

before(async () => {
  distribution = await start_distribution();
  data_root = join(temp_folder("vantmoor-window-"), "data");
});

after(async () => {
  await stop_all();
});

// Calls a command through the page's bridge; resolves with {ok, value|error}.
function invoke(session, command, args) {
  return session.run_async(
    "const done = arguments[arguments.length - 1];" +
      "window.vantmoor.invoke(arguments[0], arguments[1]).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));",
    command, args);
}

function parent_of(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return null;  // ended meanwhile
  }
}

// Every process below `root`, each as {pid, parent}.
function descendants(root) {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const parent = parent_of(name);
    if (parent !== null) parents.set(Number(name), parent);
  }
  const found = [];
  const below = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, parent] of parents) {
      if (below.has(parent) && !below.has(pid)) {
        below.add(pid);
        found.push({ pid, parent });
        grew = true;
      }
    }
  }
  return found;
}

function read_or_null(read) {
  try {
    return read();
  } catch {
    return null;
  }
}

// What running detection reads of a process: its program, working folder and
// the environment it was started with.
function process_facts(pid) {
  const environ = read_or_null(() => readFileSync(`/proc/${pid}/environ`, "latin1"));
  return {
    pid,
    program: read_or_null(() => basename(readlinkSync(`/proc/${pid}/exe`))),
    folder: read_or_null(() => readlinkSync(`/proc/${pid}/cwd`)),
    marks: environ === null ? null : environ.split("\0").filter((entry) => entry.startsWith(`${MARK}=`)),
  };
}

// The launcher WebKitWebDriver started for the session: the driver's child
// running the launcher's program.
function launcher_of(session) {
  const program = basename(process.env.VANTMOOR_LAUNCHER);
  const child = descendants(session.driver.pid).find(
    ({ pid, parent }) => parent === session.driver.pid && process_facts(pid).program === program);
  return child ? child.pid : null;
}

async function wait_for_library(session) {
  await wait_for("two games in the library", async () =>
    (await session.run("return document.querySelectorAll('.game-card[data-game]').length;")) === 2);
}

test("a launcher opened with a game's mark in its version folder hands the mark to none of its processes", async () => {
  // The game, installed by a launcher of its own that then closes.
  const installer = await Session.start({ ...distribution, VANTMOOR_DATA_ROOT: data_root });
  let first_launcher;
  try {
    await wait_for_library(installer);
    first_launcher = launcher_of(installer);
    assert.ok(first_launcher, "the first launcher's process");
    const installed = await invoke(installer, "install_game", { gameId: GAME });
    assert.equal(installed.ok, true, JSON.stringify(installed));
  } finally {
    await installer.end().catch(() => {});
  }
  await wait_for("the first launcher to end", () => !existsSync(`/proc/${first_launcher}`), 30000);
  const versions = join(data_root, "games", GAME, "versions");
  const version_folder = join(versions, readdirSync(versions)[0]);

  // The launcher as the game would open it: the mark set and the version
  // folder its working folder.
  const session = await Session.start({ ...distribution, VANTMOOR_DATA_ROOT: data_root }, {
    binary: "/usr/bin/env",
    args: ["-C", version_folder, `${MARK}=${GAME}`, process.env.VANTMOOR_LAUNCHER, "--automation"],
  });
  try {
    await wait_for_library(session);
    const launcher = launcher_of(session);
    assert.ok(launcher, "the launcher's process");
    const launched = process_facts(launcher);
    assert.equal(launched.folder, version_folder);
    assert.deepEqual(launched.marks, [`${MARK}=${GAME}`], "the launcher was started with the mark");

    // Its web and network processes work in the version folder, as it does,
    // and none of its processes was given the mark.
    const own = await wait_for("the launcher's web and network processes", () => {
      const facts = descendants(launcher).map(({ pid }) => process_facts(pid)).filter((f) => f.marks !== null);
      const programs = facts.map((f) => f.program);
      return programs.includes("WebKitWebProcess") && programs.includes("WebKitNetworkProcess") ? facts : null;
    });
    for (const facts of own) {
      assert.deepEqual(facts.marks, [], JSON.stringify(facts));
      if (facts.program === "WebKitWebProcess") assert.equal(facts.folder, version_folder, JSON.stringify(facts));
    }

    // So the game is not running: Play is offered, and the game uninstalls.
    const state = (await invoke(session, "get_state", {})).value;
    const game = state.games.find((g) => g.id === GAME);
    assert.equal(game.status, "installed", JSON.stringify(game));
    await session.click(`.game-card[data-game="${GAME}"]`);
    await wait_for("Play offered", () => session.run(`
      const b = document.querySelector('button[data-action="play"][data-game="${GAME}"]');
      return !!b && !b.disabled && b.textContent.trim() === "Play";`), 30000);
    const removed = await invoke(session, "uninstall_game", { gameId: GAME, confirmedDigest: game.installedDigest });
    assert.equal(removed.ok, true, JSON.stringify(removed));
    assert.equal(existsSync(version_folder), false);
  } finally {
    await session.end().catch(() => {});
  }
});
