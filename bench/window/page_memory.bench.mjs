// The page's memory over a long download session (run through
// scripts/bench.sh memory, under Xvfb, against the demo distribution): the
// real launcher installs and uninstalls a demo game again and again through
// its bridge while the library stays in view, each install a paced download,
// so that the page's poll sees the state change all through it. The web
// process (the launcher's WebKitWebProcess child) is sampled from /proc (Rss,
// Pss and private memory of smaps_rollup) every few installs; the row gives
// its growth per 100 installs and per hour from a least-squares line through
// the samples after the warm-up, beside the same loop with Settings in view
// (the page re-renders nothing there). Goal: the library's growth within the
// noise of the Settings loop.
//
//   VANTMOOR_MEMORY_CYCLES       installs per loop (default 300)
//   VANTMOOR_MEMORY_PIECE_DELAY  ms between the 64 KiB pieces of a download (default 60: about 2 s a package)
//   VANTMOOR_MEMORY_VIEWS        the views to run, comma-separated (default library,settings)
import { readFileSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { Session, start_distribution, stop_all, temp_folder, wait_for } from "../../tests/window/webdriver.mjs";

const CYCLES = Number(process.env.VANTMOOR_MEMORY_CYCLES || 300);
const VIEWS = (process.env.VANTMOOR_MEMORY_VIEWS || "library,settings").split(",");
const PIECE_DELAY = Number(process.env.VANTMOOR_MEMORY_PIECE_DELAY || 60);
const SAMPLE_EVERY = Math.max(1, Math.round(CYCLES / 30));
const WARM_UP = Math.round(CYCLES / 3);
const GAME = "lantern-keep";

function load_average() {
  return readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
}

function parent_of(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
}

// The launcher running on `data_root` (other launchers may run beside it).
function launcher_on(data_root) {
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const environment = readFileSync(`/proc/${name}/environ`, "utf8").split("\0");
      if (environment.includes(`VANTMOOR_DATA_ROOT=${data_root}`) && readFileSync(`/proc/${name}/cmdline`, "utf8").startsWith(process.env.VANTMOOR_LAUNCHER)) {
        return Number(name);
      }
    } catch {
      // The process ended meanwhile, or is not ours to read.
    }
  }
  throw new Error(`no launcher on ${data_root}`);
}

// The web process the launcher started: its WebKitWebProcess child.
function web_process_of(launcher) {
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (parent_of(name) === launcher && readFileSync(`/proc/${name}/cmdline`, "utf8").includes("WebKitWebProcess")) {
        return Number(name);
      }
    } catch {
      // The process ended meanwhile.
    }
  }
  throw new Error(`no web process of the launcher ${launcher}`);
}

// Rss, Pss and private memory (Private_Clean + Private_Dirty: what no other
// process shares, so other WebKit processes starting and ending beside it do
// not move it) in kB. One exception moves it: the 36 MB of libLLVM's code
// that Mesa loads count as private while no other running process maps them
// and as shared while one does, so a loop beside other GL programs reads a
// jump in private memory that Rss does not show.
function memory_of(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(rollup)[1]);
  return { rss: field("Rss"), pss: field("Pss"), private: field("Private_Clean") + field("Private_Dirty") };
}

// Slope of the least-squares line through (x, y), per unit of x.
function slope(points) {
  const n = points.length;
  const mx = points.reduce((s, [x]) => s + x, 0) / n;
  const my = points.reduce((s, [, y]) => s + y, 0) / n;
  const sxy = points.reduce((s, [x, y]) => s + (x - mx) * (y - my), 0);
  const sxx = points.reduce((s, [x]) => s + (x - mx) ** 2, 0);
  return sxx === 0 ? 0 : sxy / sxx;
}

// Calls a command through the page's bridge; throws its rejection.
async function invoke(session, command, args) {
  const answer = await session.run_async(
    "const done = arguments[arguments.length - 1];" +
      "window.vantmoor.invoke(arguments[0], arguments[1]).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));",
    command, args);
  if (!answer.ok) throw new Error(`${command}: ${answer.error}`);
  return answer.value;
}

async function run_loop(distribution, view) {
  const data_root = join(temp_folder("vantmoor-memory-"), "data");
  const downloads = join(data_root, "downloads");
  const env = { ...distribution, VANTMOOR_DATA_ROOT: data_root };
  const session = await Session.start(env);
  try {
    // An install on a busy machine may take longer than a script's default 30 s.
    await session.cmd("POST", "/timeouts", { script: 600000 });
    await wait_for("the games", () => session.run("return document.querySelectorAll('.game-card[data-game]').length > 0;"), 180000);
    await wait_for("the page to be idle", () => session.run(
      "const b = document.getElementById('check-updates'); return !!b && !b.disabled;"), 60000);
    await session.click(`.nav-entry[data-view="${view}"]`);
    const launcher = launcher_on(data_root);
    const web = web_process_of(launcher);
    const samples = [];
    const started = Date.now();
    for (let cycle = 0; cycle <= CYCLES; cycle++) {
      if (cycle % SAMPLE_EVERY === 0) {
        const sample = { cycle, minute: (Date.now() - started) / 60000, ...memory_of(web), launcher: memory_of(launcher).rss };
        samples.push(sample);
        console.log(`  ${view}: ${cycle} installs, web process Rss ${(sample.rss / 1024).toFixed(1)} MB, Pss ${(sample.pss / 1024).toFixed(1)} MB, private ${(sample.private / 1024).toFixed(1)} MB, launcher Rss ${(sample.launcher / 1024).toFixed(1)} MB (load ${load_average()})`);
      }
      if (cycle === CYCLES) break;
      const state = await invoke(session, "install_game", { gameId: GAME });
      const game = state.games.find((g) => g.id === GAME);
      await invoke(session, "uninstall_game", { gameId: GAME, confirmedDigest: game.installedDigest });
      // The package stays cached: without it the next install downloads again.
      for (const name of readdirSync(downloads)) rmSync(join(downloads, name), { recursive: true, force: true });
    }
    const nodes = await session.run("return document.getElementsByTagName('*').length;");
    const after = samples.filter((s) => s.cycle >= WARM_UP);
    const per_100 = (key) => (slope(after.map((s) => [s.cycle, s[key]])) * 100) / 1024;
    const per_hour = (key) => (slope(after.map((s) => [s.minute, s[key]])) * 60) / 1024;
    return {
      view,
      minutes: (Date.now() - started) / 60000,
      start: samples[0],
      end: samples[samples.length - 1],
      pss_per_100: per_100("pss"),
      rss_per_100: per_100("rss"),
      private_per_100: per_100("private"),
      private_per_hour: per_hour("private"),
      launcher_per_100: per_100("launcher"),
      nodes,
    };
  } finally {
    await session.end().catch(() => {});
  }
}

async function main() {
  const distribution = await start_distribution(PIECE_DELAY);
  const load_before = load_average();
  console.log(`web process memory over ${CYCLES} installs (install + uninstall of ${GAME}), a piece every ${PIECE_DELAY} ms, views ${VIEWS.join(", ")}, after ${WARM_UP} installs of warm-up (load ${load_before})`);
  const results = [];
  for (const view of VIEWS) results.push(await run_loop(distribution, view));
  console.log(`\n| benchmark | view | installs | minutes | web private start -> end | web private per 100 installs | web private per hour | web Pss per 100 installs | web Rss per 100 installs | launcher Rss per 100 installs | elements | load before -> after |`);
  console.log(`|---|---|---|---|---|---|---|---|---|---|---|---|`);
  for (const r of results) {
    console.log(`| web process memory during downloads | ${r.view} | ${CYCLES} | ${r.minutes.toFixed(1)} | ${(r.start.private / 1024).toFixed(1)} -> ${(r.end.private / 1024).toFixed(1)} MB | ${r.private_per_100.toFixed(2)} MB | ${r.private_per_hour.toFixed(2)} MB | ${r.pss_per_100.toFixed(2)} MB | ${r.rss_per_100.toFixed(2)} MB | ${r.launcher_per_100.toFixed(2)} MB | ${r.nodes} | ${load_before} -> ${load_average()} |`);
  }
}

try {
  await main();
} finally {
  await stop_all();
}
