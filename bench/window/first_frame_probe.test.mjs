// The window benchmark's on-screen probe (vantmoor_first_frame) under Xvfb:
// it starts the program only on a screen that does not already show the
// colour it waits for, so the frame it times is the program's own. A window
// of the colour is painted with ImageMagick's `display`.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { stop_all, temp_folder, wait_for } from "../../tests/window/webdriver.mjs";

const COLOUR = "1d2419";
const X = 50;
const Y = 50;
// A 200x200 window of the colour at the screen's top-left corner (no window
// manager moves it), covering (X, Y).
const PAINTER = ["display", "-geometry", "+0+0", "-size", "200x200", `xc:#${COLOUR}`];

const painters = [];

after(async () => {
  for (const painter of painters) if (painter.exitCode === null && painter.signalCode === null) painter.kill("SIGKILL");
  await stop_all();
});

function screen_pixel() {
  const text = execFileSync("import", ["-window", "root", "-crop", `1x1+${X}+${Y}`, "-depth", "8", "txt:-"], { encoding: "utf8" });
  return /#([0-9A-Fa-f]{6})/.exec(text)[1].toLowerCase();
}

async function paint() {
  const painter = spawn(PAINTER[0], PAINTER.slice(1), { stdio: "ignore" });
  painters.push(painter);
  await wait_for("the painted colour on the screen", () => screen_pixel() === COLOUR);
  return painter;
}

async function unpaint(painter) {
  if (painter.exitCode === null && painter.signalCode === null) {
    const ended = new Promise((resolve) => painter.once("exit", resolve));
    painter.kill("SIGTERM");
    await ended;
  }
  await wait_for("the colour gone from the screen", () => screen_pixel() !== COLOUR);
}

// Runs the probe on a program that leaves a mark when it starts, then paints
// the colour itself.
function probe(marker) {
  const program = ["/bin/sh", "-c", `touch '${marker}' && exec "$@"`, "sh", ...PAINTER];
  return new Promise((resolve) => {
    execFile(process.env.VANTMOOR_FIRST_FRAME, [String(X), String(Y), COLOUR, ...program],
      { encoding: "utf8", timeout: 300000 },
      (error, stdout, stderr) => resolve({ code: error ? error.code : 0, stdout, stderr }));
  });
}

test("a screen already showing the colour is refused and the program not started", async () => {
  const painter = await paint();
  const marker = join(temp_folder("vantmoor-probe-"), "started");
  const { code, stdout, stderr } = await probe(marker);
  await unpaint(painter);
  assert.equal(code, 3, `${stdout}${stderr}`);
  assert.equal(stdout, "");
  assert.match(stderr, /the screen already shows #1d2419 at \(50, 50\) before \/bin\/sh starts, and still after 10 s/);
  assert.equal(existsSync(marker), false, "the program was started");
});

test("the program's own frame is timed, also once an earlier window went away", async (t) => {
  for (const earlier of [false, true]) {
    const marker = join(temp_folder("vantmoor-probe-"), "started");
    let painter;
    if (earlier) painter = await paint();
    const answer = probe(marker);
    if (earlier) await unpaint(painter);
    const { code, stdout, stderr } = await answer;
    t.diagnostic(`earlier window ${earlier}: ${stdout.trim()}`);
    assert.equal(code, 0, `${stdout}${stderr}`);
    assert.match(stdout, /^\d+ \d+\.\d{3}\n$/);
    assert.ok(existsSync(marker), "the program was started");
    await wait_for("the probe's program gone from the screen", () => screen_pixel() !== COLOUR);
  }
});
