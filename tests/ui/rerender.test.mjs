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
  it("is asked for again at the next poll and appears once its file loads, the page left as it is", async () => {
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

    // The file is there: a later poll shows both (the pause after a failure
    // grows, so not necessarily the next one).
    served = true;
    const shown = (s) => [...document.querySelectorAll(s)].every((i) => !i.hidden && i.complete && i.naturalWidth > 0);
    for (let poll = 0; poll < 40 && !(await ui.page.evaluate(shown, IMAGES)); poll += 1) await ui.tick();
    await ui.page.waitForFunction(shown, IMAGES);
    assert.deepEqual(await images(), [{ hidden: false, loaded: true }, { hidden: false, loaded: true }]);
    assert.deepEqual([...new Set(asked)], [shot]);
    assert.equal(await still_marked(ui), true, "the page was rebuilt");
    assert.equal(await ui.page.locator("details.screenshots").getAttribute("open"), "");
    await ui.assert_clean({ allow: [/Failed to load resource/] });
    await ui.close();
  });
});

describe("a screenshot that never loads", () => {
  it("is asked for again after pauses that grow, and appears once its file loads", async () => {
    const shot = `${MEDIA}lantern/shot-missing.png`;
    let poll = 0;
    let served = false;
    const asked = [];
    const ui = await harness.open_started(
      { games: [game({ listing: { ...game().listing, screenshots: [{ url: shot, alt: "The harbour at dusk" }] } })] },
      {
        media: (url) => {
          if (url === shot) asked.push(poll);
          return served;
        },
      },
    );
    const IMAGE = ".game-card img";
    // Every attempt has ended (loaded or failed) before the next poll.
    const settled = () => ui.page.waitForFunction((s) => document.querySelector(s).complete, IMAGE);
    await ui.page.waitForFunction((s) => document.querySelector(s).hidden, IMAGE);
    for (poll = 1; poll <= 20; poll += 1) {
      await ui.tick();
      await settled();
    }
    // Without a pause it would be asked for at every poll.
    assert.ok(asked.length < 20, `asked for at polls ${asked}`);
    assert.ok(asked.length >= 4, `given up too soon: asked for at polls ${asked}`);
    const gaps = asked.slice(1).map((at, index) => at - asked[index]);
    for (let index = 1; index < gaps.length; index += 1) {
      assert.ok(gaps[index] > gaps[index - 1], `the pauses do not grow: asked for at polls ${asked}`);
    }
    assert.equal(await ui.page.locator(IMAGE).isHidden(), true);

    // The file is there: the image appears at its next attempt, within a
    // minute of polls.
    served = true;
    const shown = (s) => {
      const image = document.querySelector(s);
      return !image.hidden && image.complete && image.naturalWidth > 0;
    };
    for (let more = 0; more < 40 && !(await ui.page.evaluate(shown, IMAGE)); more += 1) {
      poll += 1;
      await ui.tick();
      await settled();
    }
    assert.equal(await ui.page.evaluate(shown, IMAGE), true, `not shown; asked for at polls ${asked}`);
    await ui.assert_clean({ allow: [/Failed to load resource/] });
    await ui.close();
  });
});

describe("a toast while download progress rebuilds the page", () => {
  // Each row: what Pause answers, and the toast it shows.
  const ROWS = [
    { name: "an error", answer: fail("Launcher is shutting down"), text: "Launcher is shutting down", role: "alert" },
    {
      name: "a plain message",
      answer: ok(null),
      text: "Pausing download. Received bytes are kept for the next attempt.",
      role: "status",
    },
  ];
  const games = [not_installed()];
  const downloading = (received) => view({ games, download: progress({ gameId: "moor-runner", received }) });

  for (const row of ROWS) {
    it(`is announced once each time it is shown: ${row.name}`, async () => {
      const ui = await harness.open_started(
        { games },
        { responses: { install_game: [hold()], cancel_download: [row.answer] } },
      );
      await ui.page.locator('.game-detail [data-action="install"]').click();
      await ui.wait_held("install_game");
      await ui.set("get_state", [ok(downloading(1048576))]);
      await ui.tick();
      await record(ui);
      const times_announced = async () => (await announced(ui)).filter((text) => text.includes(row.text)).length;

      await ui.page.locator("#cancel-download").click();
      assert.equal((await ui.wait_toast(row.text)).role, row.role);
      await ui.settle();
      assert.equal(await times_announced(), 1);

      // Each poll's bytes rebuild the Downloads card; the toast stays and is not news.
      for (let poll = 1; poll <= 10; poll += 1) {
        await mark(ui);
        await ui.set("get_state", [ok(downloading(1048576 * (poll + 1)))]);
        await ui.tick();
        assert.equal(await still_marked(ui), false, `poll ${poll} left the page as it was`);
      }
      assert.equal(await ui.toast().then((t) => t.text), row.text);
      assert.equal(await times_announced(), 1, `announced ${JSON.stringify(await announced(ui))}`);

      // The same message again, from a new Pause: news again, announced once more.
      await ui.page.locator("#cancel-download").click();
      await ui.page.waitForFunction(() => window.__stub.calls.filter((c) => c.command === "cancel_download").length === 2);
      await ui.settle();
      await ui.set("get_state", [ok(downloading(1048576 * 20))]);
      await ui.tick();
      await ui.tick();
      assert.equal(await times_announced(), 2, `announced ${JSON.stringify(await announced(ui))}`);
      await ui.assert_clean();
      await ui.close();
    });
  }
});
