// Benchmarks of the real launcher window (run through scripts/bench-window.sh,
// under Xvfb, against the demo distribution):
//   1. process start to the first rendered library (target: under 400 ms);
//   2. get_state round trips through the bridge while an install runs
//      (target: median under 10 ms, answered while the install is running).
// Start-up is measured from the launcher's start time in /proc (10 ms steps)
// to the page's "first-state-render" mark, set when it first shows a state.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { Session, start_distribution, stop_all, temp_folder, wait_for } from "../../tests/window/webdriver.mjs";

const RUNS = Number(process.env.VANTMOOR_BENCH_RUNS || 5);

function process_start_ms(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const start_ticks = Number(fields[19]);
  const boot = Number(/btime (\d+)/.exec(readFileSync("/proc/stat", "utf8"))[1]);
  const hz = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));
  return boot * 1000 + (start_ticks * 1000) / hz;
}

function newest_launcher_pid() {
  return Number(execFileSync("pgrep", ["-n", "-f", process.env.VANTMOOR_LAUNCHER], { encoding: "utf8" }).trim());
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function startup_once(distribution) {
  const data_root = join(temp_folder("vantmoor-bench-"), "data");
  const session = await Session.start({ ...distribution, VANTMOOR_DATA_ROOT: data_root });
  const started = process_start_ms(newest_launcher_pid());
  const session_ready = Date.now();
  const library = await wait_for("the library", () => session.run(`
    const mark = performance.getEntriesByName("first-state-render")[0];
    return mark ? performance.timeOrigin + mark.startTime : 0;`));
  await wait_for("the games", () => session.run("return document.querySelectorAll('.game-card[data-game]').length > 0;"));
  const navigation = await session.run("return performance.timeOrigin;");
  return { session, ms: library - started, page_ms: library - navigation, cards_ms: Date.now() - started, session_ms: session_ready - started };
}

async function main() {
  const fast = await start_distribution(0);
  const startup = [];
  const cards = [];
  const sessions = [];
  const pages = [];
  for (let run = 0; run < RUNS; run++) {
    const { session, ms, page_ms, cards_ms, session_ms } = await startup_once(fast);
    startup.push(ms);
    pages.push(page_ms);
    cards.push(cards_ms);
    sessions.push(session_ms);
    await session.end().catch(() => {});
  }
  const list = (values) => values.map((v) => v.toFixed(0)).join(", ");
  console.log(`start to first rendered library: median ${median(startup).toFixed(0)} ms, runs ${list(startup)} (target < 400 ms)`);
  console.log(`  of which from the page's navigation to its first state: median ${median(pages).toFixed(0)} ms (${list(pages)})`);
  console.log(`  and until the WebDriver session answered: median ${median(sessions).toFixed(0)} ms (${list(sessions)})`);
  console.log(`  start to the checked library with its games (seen from outside): median ${median(cards).toFixed(0)} ms (${list(cards)})`);

  const slow = await start_distribution(60);
  const { session } = await startup_once(slow);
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
  console.log(`get_state during an install: ${times.length} round trips, median ${median(times).toFixed(2)} ms, ` +
    `p95 ${sorted[Math.floor(sorted.length * 0.95)].toFixed(2)} ms, max ${sorted[sorted.length - 1].toFixed(2)} ms; ` +
    `${result.during} answered while the install ran, ${result.with_progress} showed download progress (target: median < 10 ms)`);
  await session.end().catch(() => {});
}

try {
  await main();
} finally {
  await stop_all();
}
