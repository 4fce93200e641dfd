// Renders that would show the same page again: the page is left as it is, so
// the web process builds nothing new while the library is in view during a
// download (the poll sees the download's bytes change, the library does not
// show them). What the page must still do then: announce an error shown
// again, and show a screenshot that failed once its file loads.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { record_announcements } from "./announcements.mjs";
import { Harness, MEDIA, fail, game, hold, not_installed, ok, progress, settings, view } from "./harness.mjs";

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

const record = (ui) => ui.page.evaluate(record_announcements);
const announced = (ui) => ui.page.evaluate(() => window.__announced);

describe("the same error twice", () => {
  // Each row: how the page gets to the button, and the command that fails.
  const ROWS = [
    {
      name: "Open folder with no file manager",
      command: "open_data_folder",
      button: "#open-data",
      message: "program not found",
      async open() {
        const ui = await harness.open_started({}, { responses: { open_data_folder: [fail(this.message)] } });
        await ui.page.locator('.nav-entry[data-view="settings"]').click();
        return ui;
      },
    },
    {
      name: "a Pause the launcher refuses",
      command: "cancel_download",
      button: "#cancel-download",
      message: "Launcher is shutting down",
      async open() {
        const games = [not_installed()];
        const ui = await harness.open_started(
          { games },
          { responses: { install_game: [hold()], cancel_download: [fail(this.message)] } },
        );
        await ui.page.locator('.game-detail [data-action="install"]').click();
        await ui.wait_held("install_game");
        await ui.set("get_state", [ok(view({ games, download: progress({ gameId: "moor-runner" }) }))]);
        await ui.tick();
        return ui;
      },
    },
  ];

  for (const row of ROWS) {
    it(`is announced again, the page left as it is: ${row.name}`, async () => {
      const ui = await row.open();
      await record(ui);
      const error = { text: row.message, error: true, role: "alert" };
      await ui.page.locator(row.button).click();
      assert.deepEqual(await ui.wait_toast(row.message), error);
      assert.ok((await announced(ui)).some((text) => text.includes(row.message)), "the first error is not announced");

      await mark(ui);
      await record(ui);
      await ui.page.locator(row.button).click();
      await ui.page.waitForFunction((c) => window.__stub.calls.filter((call) => call.command === c).length === 2, row.command);
      await ui.settle();
      assert.ok(
        (await announced(ui)).some((text) => text.includes(row.message)),
        `the second error is not announced (${JSON.stringify(await announced(ui))})`,
      );
      assert.deepEqual(await ui.toast(), error);
      assert.equal(await still_marked(ui), true, "the page was rebuilt");
      assert.equal(await ui.page.evaluate(() => document.activeElement.id), row.button.slice(1));
      await ui.assert_clean();
      await ui.close();
    });
  }
});

describe("a screenshot that failed to load", () => {
  it("is asked for again at each poll and appears once its file loads, the page left as it is", async () => {
    const shot = `${MEDIA}lantern/shot-1.png`;
    let served = false;
    const asked = [];
    const ui = await harness.open_started(
      { games: [game()] },
      {
        media: (url) => {
          asked.push(url);
          return served;
        },
      },
    );
    // The card's image and the screenshot in the opened section both fail.
    await ui.page.locator("details.screenshots summary").click();
    const IMAGES = ".game-card img, .shots img";
    const images = () =>
      ui.page.locator(IMAGES).evaluateAll((all) => all.map((i) => ({ hidden: i.hidden, loaded: i.complete && i.naturalWidth > 0 })));
    await ui.page.waitForFunction((s) => [...document.querySelectorAll(s)].filter((i) => i.hidden).length === 2, IMAGES);
    await mark(ui);

    // Still not there: asked for again at the next poll (both images may share
    // one request), and hidden once the new attempts have failed too.
    const before = asked.length;
    await ui.tick();
    // The bound only ends a fault.
    for (let turn = 0; asked.length === before && turn < 1000; turn += 1) await ui.settle();
    assert.ok(asked.length > before, "not asked for again at the poll");
    await ui.page.waitForFunction((s) => [...document.querySelectorAll(s)].every((i) => i.complete), IMAGES);
    assert.deepEqual(await images(), [{ hidden: true, loaded: false }, { hidden: true, loaded: false }]);

    // The file is there: the next poll shows both.
    served = true;
    await ui.tick();
    await ui.page.waitForFunction(
      (s) => [...document.querySelectorAll(s)].every((i) => !i.hidden && i.complete && i.naturalWidth > 0),
      IMAGES,
    );
    assert.deepEqual(await images(), [{ hidden: false, loaded: true }, { hidden: false, loaded: true }]);
    assert.deepEqual([...new Set(asked)], [shot]);
    assert.equal(await still_marked(ui), true, "the page was rebuilt");
    assert.equal(await ui.page.locator("details.screenshots").getAttribute("open"), "");
    await ui.assert_clean({ allow: [/Failed to load resource/] });
    await ui.close();
  });
});
