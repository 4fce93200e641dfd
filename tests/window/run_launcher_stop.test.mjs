// scripts/run-launcher.sh stopped by a signal, as a supervisor, `timeout`, a
// Ctrl+C or a closed terminal window stops it: the launcher, its virtual
// screen and the demo distribution end before the script does, and the
// script's temporary folder is gone. The script runs as it is, without a
// display (so it starts xvfb-run itself), from a scratch copy of the
// repository's layout whose build step is skipped: its install and cmake steps
// are stubs, its build/ holds links to this build's programs.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import {
  chmodSync, copyFileSync, mkdirSync, readFileSync, readdirSync, readlinkSync, realpathSync, symlinkSync, writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { temp_folder, stop_all, wait_for } from "./webdriver.mjs";

const SCRIPT = join(import.meta.dirname, "..", "..", "scripts", "run-launcher.sh");
const LAUNCHER = realpathSync(process.env.VANTMOOR_LAUNCHER);
// Every process the script starts inherits this variable; its value names the
// case's scratch folder, so a leftover is found by it and by nothing else.
const MARK = "VANTMOOR_RUN_LAUNCHER_STOP_TEST";

after(async () => {
  await stop_all();
});

function stub(path, text) {
  writeFileSync(path, text);
  chmodSync(path, 0o755);
}

// The repository's layout around a copy of the script, with the build step
// reduced to links to the programs this build made.
function scratch_root(scratch) {
  const root = join(scratch, "root");
  mkdirSync(join(root, "scripts"), { recursive: true });
  copyFileSync(SCRIPT, join(root, "scripts", "run-launcher.sh"));
  stub(join(root, "scripts", "install-deps.sh"), "#!/bin/sh\nexit 0\n");
  mkdirSync(join(root, "build", "src", "public_app"), { recursive: true });
  mkdirSync(join(root, "build", "tests", "demo"), { recursive: true });
  symlinkSync(LAUNCHER, join(root, "build", "src", "public_app", "vantmoor-launcher"));
  symlinkSync(process.env.VANTMOOR_DEMO_SERVER, join(root, "build", "tests", "demo", "vantmoor_demo_distribution"));
  symlinkSync(process.env.VANTMOOR_DEMO_LANTERN, join(root, "build", "tests", "demo", "vantmoor_demo_lantern"));
  symlinkSync(process.env.VANTMOOR_DEMO_EMBER, join(root, "build", "tests", "demo", "vantmoor_demo_ember"));
  const bin = join(scratch, "bin");
  mkdirSync(bin);
  stub(join(bin, "cmake"), "#!/bin/sh\nexit 0\n");
  return { root, bin };
}

function read_or_empty(path) {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return "";
  }
}

// Live processes carrying the case's mark (a process that has ended shows no
// environment), with what they run.
function marked_processes(scratch) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    if (!read_or_empty(`/proc/${entry}/environ`).split("\0").includes(`${MARK}=${scratch}`)) continue;
    let exe = "?";
    try {
      exe = readlinkSync(`/proc/${entry}/exe`);
    } catch {}
    found.push({ pid: Number(entry), exe, command: read_or_empty(`/proc/${entry}/cmdline`).split("\0").join(" ").trim() });
  }
  return found;
}

// Whether the process has the data root's lock file open: the launcher is up
// and its engine open.
function holds_lock(pid) {
  try {
    return readdirSync(`/proc/${pid}/fd`).some((fd) => {
      try {
        return readlinkSync(`/proc/${pid}/fd/${fd}`).endsWith("/data/launcher.lock");
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}

// Whom the signal goes to: the script itself (a supervisor, `timeout`), its
// whole process group (Ctrl+C in a terminal, a terminal window closed), or the
// launcher alone (it ends by itself, and the script after it).
const CASES = [
  { signal: "SIGTERM", to: "script" },
  { signal: "SIGINT", to: "script" },
  { signal: "SIGHUP", to: "script" },
  { signal: "SIGINT", to: "group" },
  { signal: "SIGHUP", to: "group" },
  { signal: "SIGTERM", to: "launcher" },
];

for (const { signal, to } of CASES) {
  test(`${signal} to the ${to}: the launcher, its screen and the demo distribution end, and the data goes`, async (t) => {
    const scratch = temp_folder("vantmoor-run-stop-");
    const { root, bin } = scratch_root(scratch);
    const tmp = join(scratch, "tmp");
    mkdirSync(tmp);
    const env = { ...process.env, PATH: `${bin}:${process.env.PATH}`, TMPDIR: tmp, [MARK]: scratch };
    for (const name of ["DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "VANTMOOR_DATA_ROOT"]) delete env[name];
    let output = "";
    const script = spawn("bash", [join(root, "scripts", "run-launcher.sh")],
      { cwd: root, env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
    script.stdout.on("data", (chunk) => (output += chunk));
    script.stderr.on("data", (chunk) => (output += chunk));
    const ended = new Promise((resolve) => script.once("exit", (code, by) => resolve({ code, by })));
    let done = false;
    ended.then(() => (done = true));
    // Whatever happens, nothing of this case outlives it.
    t.after(() => {
      if (!done) {
        try {
          process.kill(-script.pid, "SIGKILL");
        } catch {}
      }
      for (const { pid } of marked_processes(scratch)) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {}
      }
    });

    const launcher = await wait_for("the launcher with its data root open", () => {
      if (done) throw new Error(`the script ended: ${output}`);
      return marked_processes(scratch).find(({ pid, exe }) => exe === LAUNCHER && holds_lock(pid));
    });
    assert.ok(marked_processes(scratch).some(({ command }) => command.includes("demo.env")), "the demo distribution runs");

    process.kill({ script: script.pid, group: -script.pid, launcher: launcher.pid }[to], signal);
    let timer;
    const end = await Promise.race([ended, new Promise((resolve) => (timer = setTimeout(() => resolve(null), 120000)))]);
    clearTimeout(timer);
    assert.ok(end, `the script did not end within 120 s of ${signal}:\n${output}`);
    t.diagnostic(`script ended: ${JSON.stringify(end)}`);

    assert.deepEqual(marked_processes(scratch), [], `processes left after the script ended:\n${output}`);
    assert.deepEqual(readdirSync(tmp), [], `left in the script's TMPDIR:\n${output}`);
  });
}
