// The launcher's window from the moment it maps until its library shows,
// frame by frame on the Xvfb screen (vantmoor_window_frames): no frame may be
// lighter than the page's own background, however long the start takes.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { join } from "node:path";
import { start_distribution, stop_all, temp_folder } from "./webdriver.mjs";

// The page's background, and the library's banner colour 270 px right and
// 115 px down into the window: a colour the launcher shows only once its
// library is rendered.
const PAGE_BACKGROUND = "101112";
const LIBRARY_PROBE = ["270", "115", "1d2419"];

let distribution;

before(async () => {
  distribution = await start_distribution(0);
});

after(async () => {
  await stop_all();
});

function watch_start(env) {
  return new Promise((resolve) => {
    execFile(process.env.VANTMOOR_WINDOW_FRAMES,
      [PAGE_BACKGROUND, ...LIBRARY_PROBE, process.env.VANTMOOR_LAUNCHER],
      { env: { ...process.env, ...env }, encoding: "utf8" },
      (error, stdout, stderr) => resolve({ code: error ? error.code : 0, stdout, stderr }));
  });
}

test("every frame from the window's mapping to its library is as dark as the page", async (t) => {
  // A first start (empty data root) and a second one on the data it left.
  const data_root = join(temp_folder("vantmoor-frames-"), "data");
  for (const start of ["first start", "second start"]) {
    const { code, stdout, stderr } = await watch_start({ ...distribution, VANTMOOR_DATA_ROOT: data_root });
    t.diagnostic(`${start}: ${stdout.trim()}`);
    assert.equal(code, 0, `${start}: ${stdout}${stderr}`);
    assert.match(stdout, /lighter than #101112$/m, `${start}: ${stdout}`);
  }
});
