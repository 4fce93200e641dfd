// Renders that would show the same page again: the page is left as it is, so
// the web process builds nothing new while the library is in view during a
// download (the poll sees the download's bytes change, the library does not
// show them).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Harness, game, not_installed, ok, progress, settings, view } from "./harness.mjs";

const harness = new Harness();
before(() => harness.start());
after(() => harness.stop());

// Marks the rendered page; the mark is gone once the page is rebuilt.
const mark = (ui) => ui.page.evaluate(() => (document.querySelector("#app .shell").dataset.mark = "1"));
const still_marked = (ui) => ui.page.evaluate(() => document.querySelector("#app .shell")?.dataset.mark === "1");

describe("a render of the same page", () => {
  const games = [game(), not_installed()];
  const downloading = (received) =>
    view({ games, settings: settings({ autoUpdate: false }), download: progress({ gameId: "moor-runner", received }) });

  it("leaves the library as it is while a download's bytes change, and rebuilds it for what it shows", async () => {
    const ui = await harness.open_started({ games });
    await ui.page.locator('.game-card[data-game="lantern-coast"]').focus();
    // The download starts: the Downloads entry gets its dot.
    await ui.set("get_state", [ok(downloading(1048576))]);
    await ui.tick();
    assert.equal(await ui.page.locator(".nav-dot").count(), 1);
    await mark(ui);
    for (const received of [2097152, 3145728, 4194304]) {
      await ui.set("get_state", [ok(downloading(received))]);
      await ui.tick();
      assert.equal(await still_marked(ui), true, `rebuilt for ${received} bytes the library does not show`);
    }
    assert.equal(await ui.page.evaluate(() => document.activeElement.dataset.game), "lantern-coast");
    // The download ends: the dot goes, the page is rebuilt, the focus stays.
    await ui.set("get_state", [ok(view({ games, download: progress({ gameId: "moor-runner", phase: "complete" }) }))]);
    await ui.tick();
    assert.equal(await still_marked(ui), false);
    assert.equal(await ui.page.locator(".nav-dot").count(), 0);
    assert.equal(await ui.page.evaluate(() => document.activeElement.dataset.game), "lantern-coast");
    await ui.assert_clean();
    await ui.close();
  });
});
