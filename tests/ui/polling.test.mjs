// The state poll: its period, when it re-renders, what survives a render, and
// that a slow answer never piles up calls.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Harness, fail, game, hold, not_installed, ok, progress, settings, view } from "./harness.mjs";

const harness = new Harness();
before(() => harness.start());
after(() => harness.stop());

const open_started = (state) => harness.open_started(state);

const reads = async (ui) => (await ui.calls_of("get_state")).length;

// Marks the rendered page; the mark is gone once the page is rebuilt.
const mark = (ui) => ui.page.evaluate(() => (document.querySelector("#app .shell").dataset.mark = "1"));
const still_marked = (ui) => ui.page.evaluate(() => document.querySelector("#app .shell")?.dataset.mark === "1");

describe("poll_state", () => {
  it("runs every 1500 ms and re-renders only when the state changed", async () => {
    const downloading = (received) =>
      view({ settings: settings({ autoUpdate: false }), download: progress({ received, total: 1000 }) });
    const ui = await open_started(downloading(100));
    const intervals = await ui.page.evaluate(() => window.__stub.intervals.map((i) => i.ms));
    assert.deepEqual(intervals, [1500]);

    await ui.page.locator('.nav-entry[data-view="downloads"]').click();
    assert.match(await ui.text(".percent"), /^10%$/);
    const before_count = await reads(ui);
    await mark(ui);
    await ui.tick();
    assert.equal(await reads(ui), before_count + 1);
    assert.equal(await still_marked(ui), true, "an unchanged state is not rendered again");

    await ui.set("get_state", [ok(downloading(640))]);
    await ui.tick();
    assert.equal(await still_marked(ui), false);
    assert.equal(await ui.text(".percent"), "64%");
    await ui.assert_clean();
    await ui.close();
  });

  it("never re-renders the Settings view; leaving it shows the latest state", async () => {
    const ui = await open_started(view({ settings: settings({ autoUpdate: false }) }));
    await ui.page.locator('.nav-entry[data-view="settings"]').click();
    await ui.page.locator('[name="autoUpdateLauncher"]').uncheck();
    await mark(ui);
    const newer = view({ settings: settings({ autoUpdate: false }), games: [game({ title: "Lantern Coast Remastered" })] });
    await ui.set("get_state", [ok(newer)]);
    await ui.tick();
    await ui.tick();
    assert.equal(await still_marked(ui), true);
    assert.equal(await ui.page.locator('[name="autoUpdateLauncher"]').isChecked(), false);
    await ui.page.locator('.nav-entry[data-view="library"]').click();
    assert.match(await ui.text(".game-list"), /Lantern Coast Remastered/);
    await ui.close();
  });

  it("skips its ticks while a state read is unanswered", async () => {
    const state = view({ settings: settings({ autoUpdate: false }) });
    const ui = await open_started(state);
    const before_count = await reads(ui);
    await ui.set("get_state", [hold(), ok(state)]);
    await ui.tick();
    await ui.tick();
    await ui.tick();
    assert.equal(await reads(ui), before_count + 1);
    await ui.release("get_state", ok(state));
    await ui.settle();
    await ui.tick();
    assert.equal(await reads(ui), before_count + 2);
    await ui.close();
  });

  it("ignores a failed read and keeps the old state", async () => {
    const ui = await open_started(view({ settings: settings({ autoUpdate: false }) }));
    await ui.set("get_state", [fail("Launcher state is busy")]);
    await ui.tick();
    assert.equal(await ui.toast(), null);
    assert.match(await ui.text(".game-list"), /Lantern Coast/);
    await ui.assert_clean();
    await ui.close();
  });

  it("keeps open sections open across a render", async () => {
    const ui = await open_started(view({ settings: settings({ autoUpdate: false }), games: [game(), not_installed()] }));
    await ui.page.locator("details.patch-notes summary").click();
    await ui.page.locator("details.manage summary").click();
    await ui.set("get_state", [ok(view({ games: [game({ changelog: "Tides rebalanced." }), not_installed()] }))]);
    await ui.tick();
    assert.equal(await ui.page.locator("details.patch-notes").getAttribute("open"), "");
    assert.equal(await ui.page.locator("details.manage").getAttribute("open"), "");
    assert.equal(await ui.text(".changelog"), "Tides rebalanced.");
    assert.equal(await ui.page.locator("details.screenshots[open]").count(), 0);
    await ui.close();
  });
});
