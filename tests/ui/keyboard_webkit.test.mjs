// Keyboard focus as the real window meets it: WebKitGTK reports Shift+Tab
// with the key "Unidentified" (its code is "Tab"); Update with an earlier
// download's card still in Downloads; Tab at the window's bottom edge with no
// toast.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Harness, focus_report, game, hold, not_installed, ok, progress, update_available, view } from "./harness.mjs";

const harness = new Harness();
before(() => harness.start());
after(() => harness.stop());

describe("keys as WebKitGTK reports them", () => {
  // The keydown a press sends, and whether it ends the pointer's "no room
  // below the top bar" (the room the focus scrolls clear of the bar).
  const PRESSES = [
    { name: "Tab", key: "Tab", code: "Tab", shiftKey: false, clears: true },
    { name: "Shift+Tab in Chromium", key: "Tab", code: "Tab", shiftKey: true, clears: true },
    { name: "Shift+Tab in WebKitGTK", key: "Unidentified", code: "Tab", shiftKey: true, clears: true },
    { name: "Shift alone", key: "Shift", code: "ShiftLeft", shiftKey: true, clears: false },
    { name: "an unidentified letter", key: "Unidentified", code: "KeyA", shiftKey: false, clears: false },
  ];

  it("after a click, a Tab however reported brings back the room below the top bar", async () => {
    const ui = await harness.open_started({ games: [game(), not_installed()] });
    const padding = () => ui.page.evaluate(() => getComputedStyle(document.documentElement).scrollPaddingTop);
    for (const press of PRESSES) {
      await ui.page.locator('.game-card[data-game="moor-runner"]').click();
      assert.equal(await padding(), "0px", `after a click, before ${press.name}`);
      await ui.page.evaluate(({ key, code, shiftKey }) => {
        const event = new KeyboardEvent("keydown", { key, code, shiftKey, bubbles: true, cancelable: true });
        document.activeElement.dispatchEvent(event);
      }, press);
      assert.equal(await padding(), press.clears ? "88px" : "0px", press.name);
    }
    await ui.close();
  });
});

describe("focus after Update, with an earlier download's card in Downloads", () => {
  const finished = progress({ phase: "complete", received: 734003200, message: "Installation complete" });
  const downloading = (games) => view({ games, download: progress({ gameId: "lantern-coast" }) });
  // One row per earlier record: none, the same game's finished install, and
  // another game's failed one.
  const ROWS = [
    { name: "no earlier download", download: null },
    { name: "the same game's finished download", download: finished },
    {
      name: "another game's failed download",
      download: progress({ gameId: "moor-runner", phase: "failed", message: "Not enough free space" }),
    },
    { name: "the same game's finished download", download: finished, viewport: { width: 980, height: 680 } },
  ];

  for (const row of ROWS) {
    const viewport = row.viewport || { width: 1280, height: 820 };
    it(`waits on the Downloads heading, then takes Pause download (${row.name}, ${viewport.width}x${viewport.height})`, async () => {
      const games = [update_available(), not_installed()];
      const ui = await harness.open_started(
        { games, download: row.download },
        { viewport, responses: { install_game: [hold()] } },
      );
      await ui.page.locator('.game-detail [data-action="update"]').focus();
      await ui.page.keyboard.press("Enter");
      await ui.wait_held("install_game");
      await ui.settle();
      // The earlier record is still what the state shows: the holder is the
      // view's heading, neither a control of that card nor another heading.
      for (let poll = 0; poll < 2; poll += 1) {
        const waiting = await focus_report(ui, ".view-downloads h1#view-heading");
        assert.ok(waiting.expected, `while waiting, focus is on ${waiting.focused}`);
        await ui.tick();
      }
      await ui.set("get_state", [ok(downloading(games))]);
      await ui.tick();
      const report = await focus_report(ui, "#cancel-download");
      assert.ok(report.expected, `expected Pause download, focus is on ${report.focused}`);
      assert.deepEqual(report.hidden_by, [], `${report.focused} at ${report.box} is hidden`);
      // The install ends: its own card's action keeps the focus.
      await ui.set("get_state", [ok(view({ games, download: finished }))]);
      await ui.release("install_game", ok(view({ games, download: finished })));
      await ui.wait_toast("Installation complete.");
      const done = await focus_report(ui, '.progress-foot [data-view="library"]');
      assert.ok(done.expected, `after the install, focus is on ${done.focused}`);
      await ui.assert_clean();
      await ui.close();
    });
  }
});

describe("moving with Tab with no toast", () => {
  const games = Array.from({ length: 8 }, (_, i) => game({ id: `g${i}`, title: `Game ${i}` }));
  for (const viewport of [
    { width: 1280, height: 820 },
    { width: 980, height: 680 },
  ]) {
    it(`keeps the focus ring (2px + 4px offset) inside the window, at ${viewport.width}x${viewport.height}`, async () => {
      const ui = await harness.open_started({ games }, { viewport });
      await ui.page.locator("details.manage > summary").click();
      await ui.page.locator(".brand").focus();
      const cut = [];
      for (let stop = 0; stop < 80; stop += 1) {
        await ui.page.keyboard.press("Tab");
        const report = await ui.page.evaluate(() => {
          const e = document.activeElement;
          const box = e.getBoundingClientRect();
          return { last: e.closest(".library-foot") !== null, bottom: box.bottom, text: e.textContent.trim().slice(0, 30) };
        });
        if (report.bottom + 6 > viewport.height) cut.push(`${report.text} ends at ${report.bottom}`);
        if (report.last) break;
      }
      assert.deepEqual(cut, []);
      await ui.close();
    });
  }
});
