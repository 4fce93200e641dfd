// scripts/run-launcher.sh stopped by a signal, as a supervisor, `timeout`, a
// Ctrl+C or a closed terminal window stops it: the launcher, its virtual
// screen and the demo distribution end before the script does, and the
// script's temporary folder is gone. The script runs as it is, without a
// display (so it starts xvfb-run itself), from a scratch copy of the
// repository's layout whose build step is skipped: its install and cmake steps
// are stubs, its build/ holds links to this build's programs. The stop must end
// within 10 s, also with a program the launcher opened for the player left in
// its session (which stays as it is) and with the launcher's file replaced
// under it, as a rebuild does.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, realpathSync, symlinkSync,
  unlinkSync, writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { Session, free_port, temp_folder, stop_all, wait_for } from "./webdriver.mjs";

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
// reduced to links to the programs this build made; with `own_launcher`, the
// launcher is a copy of this build's, so that the case may replace it.
function scratch_root(scratch, own_launcher) {
  const root = join(scratch, "root");
  mkdirSync(join(root, "scripts"), { recursive: true });
  copyFileSync(SCRIPT, join(root, "scripts", "run-launcher.sh"));
  stub(join(root, "scripts", "install-deps.sh"), "#!/bin/sh\nexit 0\n");
  mkdirSync(join(root, "build", "src", "public_app"), { recursive: true });
  mkdirSync(join(root, "build", "tests", "demo"), { recursive: true });
  const launcher = join(root, "build", "src", "public_app", "vantmoor-launcher");
  if (own_launcher) copyFileSync(LAUNCHER, launcher);
  else symlinkSync(LAUNCHER, launcher);
  symlinkSync(process.env.VANTMOOR_DEMO_SERVER, join(root, "build", "tests", "demo", "vantmoor_demo_distribution"));
  symlinkSync(process.env.VANTMOOR_DEMO_LANTERN, join(root, "build", "tests", "demo", "vantmoor_demo_lantern"));
  symlinkSync(process.env.VANTMOOR_DEMO_EMBER, join(root, "build", "tests", "demo", "vantmoor_demo_ember"));
  const bin = join(scratch, "bin");
  mkdirSync(bin);
  stub(join(bin, "cmake"), "#!/bin/sh\nexit 0\n");
  // The desktop's opener: starts the player's file manager, which stays open
  // after the opener returns, and notes its process id.
  stub(join(bin, "xdg-open"), `#!/bin/sh\nsleep 3600 </dev/null >/dev/null 2>&1 &\necho $! >"${join(scratch, "opened")}"\n`);
  return { root, bin, launcher: own_launcher ? launcher : LAUNCHER };
}

// Has the launcher the script started open its data folder, as the player does
// with "Open data folder" in Settings: WebKitWebDriver drives its window through
// the inspector port the launcher was started with. Answers the process id of
// the program the desktop's opener started.
async function open_data_folder(scratch, inspector_port, t) {
  const port = await free_port();
  const driver = spawn(process.env.VANTMOOR_WEBDRIVER, [`--port=${port}`, `--target=127.0.0.1:${inspector_port}`],
    { stdio: "ignore" });
  t.after(() => driver.kill("SIGKILL"));
  const base = `http://127.0.0.1:${port}`;
  await wait_for("WebKitWebDriver", async () => (await fetch(`${base}/status`)).ok);
  const created = await (await fetch(`${base}/session`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ capabilities: {} }),
  })).json();
  assert.ok(created.value?.sessionId, `no WebDriver session: ${JSON.stringify(created)}`);
  const session = new Session(base, created.value.sessionId, driver);
  await wait_for("the settings view", async () => {
    if (await session.run("return !!document.getElementById('open-data');")) return true;
    await session.click('.nav-entry[data-view="settings"]');
    return false;
  });
  await session.click("#open-data");
  const opened = join(scratch, "opened");
  const pid = await wait_for("the file manager", () => existsSync(opened) && Number(readFileSync(opened, "utf8")));
  // The driver goes before the stop; the launcher's window stays as it is.
  driver.kill("SIGKILL");
  return pid;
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
// launcher alone (it ends by itself, as when its window closes, and the script
// after it). `left`: the player opened the data folder, and the file manager
// is still open in the launcher's session; `replaced`: the launcher's file was
// replaced while it runs; `stuck`: the launcher is stopped (SIGSTOP), so a TERM
// does not end it.
const CASES = [
  { signal: "SIGTERM", to: "script" },
  { signal: "SIGINT", to: "script" },
  { signal: "SIGHUP", to: "script" },
  { signal: "SIGINT", to: "group" },
  { signal: "SIGHUP", to: "group" },
  { signal: "SIGTERM", to: "launcher" },
  { signal: "SIGTERM", to: "launcher", left: true },
  { signal: "SIGTERM", to: "script", left: true },
  { signal: "SIGTERM", to: "script", replaced: true },
  { signal: "SIGINT", to: "group", replaced: true },
  { signal: "SIGTERM", to: "script", stuck: true },
];

// From the signal to the script's end, on a busy machine too.
const STOP_WITHIN_MS = 10000;

for (const { signal, to, left = false, replaced = false, stuck = false } of CASES) {
  const with_what = (left ? ", a file manager left in its session" : "") + (replaced ? ", its file replaced" : "") +
    (stuck ? ", the launcher not answering TERM" : "");
  test(`${signal} to the ${to}${with_what}: the launcher, its screen and the demo distribution end, and the data goes`, async (t) => {
    const scratch = temp_folder("vantmoor-run-stop-");
    const { root, bin, launcher: launcher_file } = scratch_root(scratch, replaced);
    const tmp = join(scratch, "tmp");
    mkdirSync(tmp);
    const env = { ...process.env, PATH: `${bin}:${process.env.PATH}`, TMPDIR: tmp, [MARK]: scratch };
    for (const name of ["DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "VANTMOOR_DATA_ROOT"]) delete env[name];
    const inspector_port = left ? await free_port() : 0;
    if (left) Object.assign(env, { VANTMOOR_TEST_AUTOMATION: "1", WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector_port}` });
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
      return marked_processes(scratch).find(({ pid, exe }) => exe === launcher_file && holds_lock(pid));
    });
    assert.ok(marked_processes(scratch).some(({ command }) => command.includes("demo.env")), "the demo distribution runs");
    const file_manager = left ? await open_data_folder(scratch, inspector_port, t) : 0;
    if (replaced) {
      // A rebuild links a new file in the old one's place.
      unlinkSync(launcher_file);
      copyFileSync(LAUNCHER, launcher_file);
      assert.equal(readlinkSync(`/proc/${launcher.pid}/exe`), `${launcher_file} (deleted)`);
    }

    if (stuck) process.kill(launcher.pid, "SIGSTOP");

    const signalled = Date.now();
    process.kill({ script: script.pid, group: -script.pid, launcher: launcher.pid }[to], signal);
    let timer;
    const end = await Promise.race([ended, new Promise((resolve) => (timer = setTimeout(() => resolve(null), 120000)))]);
    clearTimeout(timer);
    const took = Date.now() - signalled;
    assert.ok(end, `the script did not end within 120 s of ${signal}:\n${output}`);
    t.diagnostic(`script ended after ${took} ms: ${JSON.stringify(end)}`);
    assert.ok(took <= STOP_WITHIN_MS, `the script ended ${took} ms after ${signal}:\n${output}`);

    // The player's file manager is not the launcher's: it is left open.
    const found = marked_processes(scratch);
    assert.deepEqual(found.filter(({ pid }) => pid !== file_manager), [], `processes left after the script ended:\n${output}`);
    if (left) assert.ok(found.some(({ pid }) => pid === file_manager), "the file manager was ended");
    assert.deepEqual(readdirSync(tmp), [], `left in the script's TMPDIR:\n${output}`);
  });
}
