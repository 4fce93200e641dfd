// Benchmarks of the real launcher window (run through scripts/bench.sh, under
// Xvfb, against the demo distribution):
//   1. process start to the first rendered library, beside a bare WebKitGTK
//      window (vantmoor_bare_webkit_window) loading a static page, both
//      started by WebKitWebDriver in the same harness; pairs alternate which
//      starts first; goal: the launcher's median ratio at most 1.2;
//   2. the same pairs without WebDriver, timed from outside by watching the
//      screen for the first frame of each page (bench/window/first_frame.c);
//      the same goal;
//   3. get_state round trips through the bridge while an install runs
//      (goal: median under 10 ms, answered while the install is running).
// Start-up is measured from the process's start time in /proc (10 ms steps)
// to the page's "first-state-render" mark, set when it first shows a state
// (the static page sets it when its script runs).
// Each launcher start also writes its start-up timeline (a test build's
// VANTMOOR_TEST_STARTUP_TIMELINE: configuration, window, setup step and engine
// open, page load, first get_state answered), and the page adds its own
// navigation times, so the medians of every step are printed beside the
// totals: where the time between process start and the library goes.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { Session, start_distribution, stop_all, temp_folder, wait_for } from "../../tests/window/webdriver.mjs";

const PAIRS = Number(process.env.VANTMOOR_BENCH_PAIRS || 5);
// First library on screen within 1.2 times a bare WebKitGTK window's page.
const GOAL = 1.2;
const BARE = process.env.VANTMOOR_BARE_WINDOW;
const BARE_PAGE = pathToFileURL(join(import.meta.dirname, "bare_page.html")).href;

function load_average() {
  return readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
}

function process_start_ms(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const start_ticks = Number(fields[19]);
  const boot = Number(/btime (\d+)/.exec(readFileSync("/proc/stat", "utf8"))[1]);
  const hz = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));
  return boot * 1000 + (start_ticks * 1000) / hz;
}

function newest_pid(program) {
  return Number(execFileSync("pgrep", ["-n", "-f", program], { encoding: "utf8" }).trim());
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// The launcher's own steps of one start ({step: wall-clock ms}), as its test
// build writes them.
function read_timeline(file) {
  const steps = {};
  if (!existsSync(file)) return steps;
  for (const line of readFileSync(file, "utf8").split("\n")) {
    const at = line.lastIndexOf(" ");
    if (at > 0 && !(line.slice(0, at) in steps)) steps[line.slice(0, at)] = Number(line.slice(at + 1));
  }
  return steps;
}

// The page's side of the timeline, in wall-clock ms: its navigation times
// and the first rendered state.
const PAGE_TIMES = `
  const nav = performance.getEntriesByType("navigation")[0];
  const mark = performance.getEntriesByName("first-state-render")[0];
  const at = (ms) => (ms > 0 ? performance.timeOrigin + ms : 0);
  return mark ? {
    "page response received": nav ? at(nav.responseEnd) : 0,
    "page DOM interactive": nav ? at(nav.domInteractive) : 0,
    "page DOMContentLoaded": nav ? at(nav.domContentLoadedEventEnd) : 0,
    "first library rendered (page mark)": at(mark.startTime),
  } : null;`;

// One start under WebDriver: ms from process start to the page's mark, and
// the timeline of that start (ms from process start per step).
async function startup_once(env, browser) {
  const session = await Session.start(env, browser);
  const started = process_start_ms(newest_pid(browser.binary));
  // A loaded machine may take tens of seconds; the pairs stay comparable.
  const page = await wait_for("the first rendered state", () => session.run(PAGE_TIMES), 180000);
  const steps = { ...(env.VANTMOOR_TEST_STARTUP_TIMELINE ? read_timeline(env.VANTMOOR_TEST_STARTUP_TIMELINE) : {}), ...page };
  const timeline = {};
  for (const [step, wall] of Object.entries(steps)) if (wall > 0) timeline[step] = wall - started;
  return { session, ms: page["first library rendered (page mark)"] - started, timeline };
}

function launcher_env(distribution) {
  const folder = temp_folder("vantmoor-bench-");
  return { ...distribution, VANTMOOR_DATA_ROOT: join(folder, "data"), VANTMOOR_TEST_STARTUP_TIMELINE: join(folder, "timeline") };
}

async function launcher_startup(distribution, timelines) {
  const env = launcher_env(distribution);
  const { session, ms, timeline } = await startup_once(env, { binary: process.env.VANTMOOR_LAUNCHER, args: ["--automation"] });
  await wait_for("the games", () => session.run("return document.querySelectorAll('.game-card[data-game]').length > 0;"), 180000);
  await session.end().catch(() => {});
  timelines.push(timeline);
  return ms;
}

function bare_env() {
  return { VANTMOOR_TEST_STARTUP_TIMELINE: join(temp_folder("vantmoor-bench-"), "timeline") };
}

async function bare_startup(timelines) {
  const { session, ms, timeline } = await startup_once(bare_env(), { binary: BARE, args: ["--automation", BARE_PAGE] });
  await session.end().catch(() => {});
  timelines.push(timeline);
  return ms;
}

// The median of every step over the starts, in the order the steps happen.
function print_timeline(title, timelines) {
  const steps = new Map();
  for (const timeline of timelines)
    for (const [step, ms] of Object.entries(timeline)) steps.set(step, [...(steps.get(step) || []), ms]);
  const rows = [...steps].map(([step, values]) => [step, median(values), values.length]).sort((a, b) => a[1] - b[1]);
  console.log(`  ${title} (median ms from process start or spawn, ${timelines.length} starts):`);
  let previous = 0;
  for (const [step, ms, count] of rows) {
    console.log(`    ${ms.toFixed(0).padStart(6)} ms  (+${(ms - previous).toFixed(0).padStart(4)})  ${step}${count < timelines.length ? ` (${count} starts)` : ""}`);
    previous = ms;
  }
}

// Start-up without WebDriver: the first frame of each page on the screen. Both
// windows are 1280x820, centred on the 1600x1000 screen (no window manager),
// so their page starts at (160, 90); the probe waits for the library's banner
// colour 270 px right and 115 px down into the page, a colour the launcher
// shows only once its library is rendered and the static page paints all over.
const PROBE = ["430", "205", "1d2419"];
// Returns the ms to the first frame, and the timeline of the start when the
// program writes one (ms from the start per step, the frame included). Throws
// with the probe's own words when it measured nothing (e.g. the colour was on
// the screen before the program started).
function first_frame_ms(env, program, args, timelines) {
  let answer;
  try {
    answer = execFileSync(process.env.VANTMOOR_FIRST_FRAME, [...PROBE, program, ...args],
      { env: { ...process.env, ...env }, encoding: "utf8", timeout: 200000, stdio: ["ignore", "pipe", "pipe"] });
  } catch (error) {
    const said = `${error.stderr || ""}`.trim();
    throw new Error(said || error.message);
  }
  const [ms, start_wall] = answer.trim().split(" ").map(Number);
  if (!Number.isFinite(ms) || !Number.isFinite(start_wall)) throw new Error(`the probe answered "${answer.trim()}"`);
  if (timelines) {
    const timeline = {};
    for (const [step, wall] of Object.entries(read_timeline(env.VANTMOOR_TEST_STARTUP_TIMELINE))) timeline[step] = wall - start_wall;
    timeline["first library on screen (probe)"] = ms;
    timelines.push(timeline);
  }
  return ms;
}

async function main() {
  const fast = await start_distribution(0);
  const launcher = [];
  const bare = [];
  const ratios = [];
  const launcher_timelines = [];
  const bare_timelines = [];
  const load_before = load_average();
  console.log(`window start to first rendered library: launcher against a bare WebKitGTK window, ${PAIRS} pairs, goal launcher/bare <= 1.20 (load ${load_before})`);
  for (let pair = 0; pair < PAIRS; pair++) {
    let ours, anchor;
    if (pair % 2 === 0) {
      ours = await launcher_startup(fast, launcher_timelines);
      anchor = await bare_startup(bare_timelines);
    } else {
      anchor = await bare_startup(bare_timelines);
      ours = await launcher_startup(fast, launcher_timelines);
    }
    launcher.push(ours);
    bare.push(anchor);
    ratios.push(ours / anchor);
    console.log(`  pair ${pair + 1} (${pair % 2 === 0 ? "launcher" : "bare"} first): launcher ${ours.toFixed(0)} ms, bare ${anchor.toFixed(0)} ms, ratio ${(ours / anchor).toFixed(3)} (load ${load_average()})`);
  }
  const ratio = median(ratios);
  const load_after = load_average();
  console.log(`  median: launcher ${median(launcher).toFixed(0)} ms, bare ${median(bare).toFixed(0)} ms, ratio ${ratio.toFixed(3)}; goal <= 1.20: ${ratio <= GOAL ? "met" : "NOT met"}`);
  print_timeline("launcher under WebDriver", launcher_timelines);
  print_timeline("bare window under WebDriver", bare_timelines);

  const rows = [`| window start to first rendered library (WebDriver) | <= 1.20x | bare WebKitGTK window, static page | ${median(launcher).toFixed(0)} ms | ${median(bare).toFixed(0)} ms | ${ratio.toFixed(3)} | ${ratio <= GOAL ? "yes" : "NO"} | ${load_before} -> ${load_after} |`];
  if (process.env.VANTMOOR_FIRST_FRAME) {
    // The same pairs once more without WebDriver: no automation session to
    // wait for, so what remains is the launcher's own start beside WebKit's.
    const plain_before = load_average();
    const plain_launcher = [];
    const plain_bare = [];
    const plain_ratios = [];
    const plain_timelines = [];
    const plain_bare_timelines = [];
    console.log(`\nwithout WebDriver (first frame of the page on screen), ${PAIRS} pairs, goal launcher/bare <= 1.20 (load ${plain_before})`);
    // A pair the probe did not measure fails the row: no figure is printed
    // for it, and the benchmark ends with a failure.
    let failure = null;
    for (let pair = 0; pair < PAIRS; pair++) {
      const env = launcher_env(fast);
      let ours, anchor;
      try {
        if (pair % 2 === 0) {
          ours = first_frame_ms(env, process.env.VANTMOOR_LAUNCHER, [], plain_timelines);
          anchor = first_frame_ms(bare_env(), BARE, [BARE_PAGE], plain_bare_timelines);
        } else {
          anchor = first_frame_ms(bare_env(), BARE, [BARE_PAGE], plain_bare_timelines);
          ours = first_frame_ms(env, process.env.VANTMOOR_LAUNCHER, [], plain_timelines);
        }
      } catch (error) {
        failure = `pair ${pair + 1}: ${error.message}`;
        break;
      }
      plain_launcher.push(ours);
      plain_bare.push(anchor);
      plain_ratios.push(ours / anchor);
      console.log(`  pair ${pair + 1} (${pair % 2 === 0 ? "launcher" : "bare"} first): launcher ${ours.toFixed(0)} ms, bare ${anchor.toFixed(0)} ms, ratio ${(ours / anchor).toFixed(3)} (load ${load_average()})`);
    }
    if (failure) {
      console.log(`  FAILED, not measured: ${failure}`);
      rows.push(`| window start to first rendered library (no WebDriver, on screen) | <= 1.20x | bare WebKitGTK window, static page | FAILED: ${failure.replaceAll("|", "/")} | | | | ${plain_before} -> ${load_average()} |`);
      process.exitCode = 1;
    } else {
      const plain_ratio = median(plain_ratios);
      console.log(`  median: launcher ${median(plain_launcher).toFixed(0)} ms, bare ${median(plain_bare).toFixed(0)} ms, ratio ${plain_ratio.toFixed(3)}; goal <= 1.20: ${plain_ratio <= GOAL ? "met" : "NOT met"}`);
      print_timeline("launcher on screen", plain_timelines);
      print_timeline("bare window on screen", plain_bare_timelines);
      rows.push(`| window start to first rendered library (no WebDriver, on screen) | <= 1.20x | bare WebKitGTK window, static page | ${median(plain_launcher).toFixed(0)} ms | ${median(plain_bare).toFixed(0)} ms | ${plain_ratio.toFixed(3)} | ${plain_ratio <= GOAL ? "yes" : "NO"} | ${plain_before} -> ${load_average()} |`);
    }
  }
  console.log(`\n| benchmark | goal | anchor | median ours | median anchor | median ratio | met | load before -> after |`);
  console.log(`|---|---|---|---|---|---|---|---|`);
  for (const row of rows) console.log(row);

  const slow = await start_distribution(60);
  const env = { ...slow, VANTMOOR_DATA_ROOT: join(temp_folder("vantmoor-bench-"), "data") };
  const { session } = await startup_once(env, { binary: process.env.VANTMOOR_LAUNCHER, args: ["--automation"] });
  await wait_for("the games", () => session.run("return document.querySelectorAll('.game-card[data-game]').length > 0;"));
  const result = await session.run_async(`
    const done = arguments[arguments.length - 1];
    (async () => {
      let installing = true;
      const install = window.vantmoor.invoke("install_game", { gameId: "lantern-keep" })
        .finally(() => { installing = false; });
      const times = [];
      let during = 0;
      let with_progress = 0;
      while (installing && times.length < 2000) {
        const start = performance.now();
        const state = await window.vantmoor.invoke("get_state", {});
        times.push(performance.now() - start);
        if (installing) during++;
        if (state.download && state.download.phase === "downloading") with_progress++;
      }
      await install;
      done({ times, during, with_progress });
    })().catch((e) => done({ error: String(e) }));`);
  if (result.error) throw new Error(result.error);
  const times = result.times;
  const sorted = [...times].sort((a, b) => a - b);
  console.log(`\nget_state during an install: ${times.length} round trips, median ${median(times).toFixed(2)} ms, ` +
    `p95 ${sorted[Math.floor(sorted.length * 0.95)].toFixed(2)} ms, max ${sorted[sorted.length - 1].toFixed(2)} ms; ` +
    `${result.during} answered while the install ran, ${result.with_progress} showed download progress (goal: median < 10 ms) (load ${load_average()})`);
  await session.end().catch(() => {});
}

try {
  await main();
} finally {
  await stop_all();
}
