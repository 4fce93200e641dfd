// A minimal WebDriver client over the HTTP API (plain fetch), and helpers to
// start the processes the window tests need: the demo distribution and
// WebKitWebDriver. Every process started here is stopped by stop_all().
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const started = [];
const folders = [];

export function temp_folder(prefix) {
  const folder = mkdtempSync(join(tmpdir(), prefix));
  folders.push(folder);
  return folder;
}

async function stop(child) {
  if (child.exitCode === null && child.signalCode === null) {
    const ended = new Promise((resolve) => child.once("exit", resolve));
    child.kill("SIGTERM");
    await Promise.race([ended, sleep(5000)]);
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  }
}

export async function stop_all() {
  for (const child of started.reverse()) await stop(child);
  for (const folder of folders) rmSync(folder, { recursive: true, force: true });
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls until `probe` answers; the deadline only bounds a fault, far above what
// the window needs on a busy machine.
export async function wait_for(what, probe, timeout_ms = 120000) {
  const end = Date.now() + timeout_ms;
  let last;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

export async function free_port() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

function track(child) {
  started.push(child);
  return child;
}

// Starts the demo distribution; resolves with the settings it writes
// (origin, CA file, release key) as environment variables.
export async function start_distribution(piece_delay_ms = 60) {
  const folder = temp_folder("vantmoor-demo-");
  const settings = join(folder, "demo.env");
  track(spawn(process.env.VANTMOOR_DEMO_SERVER,
    [settings, process.env.VANTMOOR_DEMO_LANTERN, process.env.VANTMOOR_DEMO_EMBER, String(piece_delay_ms)],
    { stdio: ["ignore", "ignore", "inherit"] }));
  await wait_for("the demo distribution", () => existsSync(settings) && readFileSync(settings, "utf8").includes("KEY="));
  const env = {};
  for (const line of readFileSync(settings, "utf8").split("\n")) {
    const at = line.indexOf("=");
    if (at > 0) env[line.slice(0, at)] = line.slice(at + 1);
  }
  return env;
}

// Runs the launcher directly and collects its exit code and standard error.
export function run_launcher(env, timeout_ms = 120000) {
  return new Promise((resolve, reject) => {
    const child = track(spawn(process.env.VANTMOOR_LAUNCHER, [], { env: { ...process.env, ...env } }));
    let stderr = "";
    child.stderr.on("data", (chunk) => (stderr += chunk));
    const timer = setTimeout(() => reject(new Error("the launcher did not end")), timeout_ms);
    child.on("exit", (code) => {
      clearTimeout(timer);
      resolve({ code, stderr });
    });
  });
}

export class Session {
  // `browser` is the program WebKitWebDriver starts (the launcher unless given).
  static async start(env, browser = { binary: process.env.VANTMOOR_LAUNCHER, args: ["--automation"] }) {
    const port = await free_port();
    const driver = track(spawn(process.env.VANTMOOR_WEBDRIVER, [`--port=${port}`],
      { env: { ...process.env, ...env, VANTMOOR_TEST_AUTOMATION: "1" }, stdio: "ignore" }));
    const base = `http://127.0.0.1:${port}`;
    await wait_for("WebKitWebDriver", async () => (await fetch(`${base}/status`)).ok);
    const answer = await call(base, "POST", "/session", {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": browser,
        },
      },
    });
    return new Session(base, answer.sessionId, driver);
  }

  constructor(base, id, driver) {
    this.base = base;
    this.id = id;
    this.driver = driver;
  }

  cmd(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }
  title() {
    return this.cmd("GET", "/title");
  }
  url() {
    return this.cmd("GET", "/url");
  }
  navigate(url) {
    return this.cmd("POST", "/url", { url });
  }
  window_rect() {
    return this.cmd("GET", "/window/rect");
  }
  run(script, ...args) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }
  // The script's last argument is the callback that ends it.
  run_async(script, ...args) {
    return this.cmd("POST", "/execute/async", { script, args });
  }
  async find(css) {
    const element = await this.cmd("POST", "/element", { using: "css selector", value: css });
    return element[ELEMENT];
  }
  // Retries while the page re-renders (a poll or an action in flight can
  // replace or disable the element between finding and clicking it).
  async click(css) {
    await wait_for(`a click on ${css}`, async () => {
      const element = await this.find(css);
      await this.cmd("POST", `/element/${element}/click`, {});
      return true;
    });
  }
  screenshot() {
    return this.cmd("GET", "/screenshot");
  }
  // Ends the session, then its driver, so that a loop of sessions leaves no
  // driver running behind it.
  async end() {
    try {
      await this.cmd("DELETE", "", undefined);
    } finally {
      await stop(this.driver);
    }
  }
}

async function call(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}
