// Found by using the page with the keyboard: a re-render keeps the focus on
// the control that had it, an action whose control goes away hands the focus
// to the control that takes its place, a focused control is never hidden under
// the top bar or the toast, and a long unbroken title stays inside its card.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Harness, fail, focus_report, game, hold, not_installed, ok, progress, update_available, view } from "./harness.mjs";

const harness = new Harness();
before(() => harness.start());
after(() => harness.stop());

// What the focused element is: its action and game, or its view, or its id.
function focused(ui) {
  return ui.page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body) return "nothing";
    if (e.dataset.action) return `${e.dataset.action} ${e.dataset.game}`;
    if (e.classList.contains("game-card")) return `card ${e.dataset.game}`;
    if (e.dataset.view) return `view ${e.dataset.view}`;
    return e.id || e.tagName;
  });
}

describe("focus after a re-render", () => {
  it("returns to the same action of the same game after the action ran", async () => {
    const a = game({ id: "alpha", title: "Alpha" });
    const b = game({ id: "beta", title: "Beta" });
    const ui = await harness.open_started({ games: [a, b] }, { responses: { verify_game: [hold()] } });
    await ui.page.locator('.game-card[data-game="beta"]').click();
    await ui.page.locator("details.manage > summary").click();
    await ui.page.locator('button[data-action="verify"][data-game="beta"]').focus();
    await ui.page.keyboard.press("Enter");
    await ui.wait_held("verify_game");
    // While busy the button is disabled and re-rendered; the focus comes back
    // to it once the action has ended.
    await ui.release("verify_game", ok(null));
    await ui.wait_text("Verified every installed file");
    assert.equal(await focused(ui), "verify beta");
    // A second Enter runs it again: the user never left the control.
    await ui.set("verify_game", [ok(null)]);
    await ui.page.keyboard.press("Enter");
    await ui.settle();
    assert.equal((await ui.calls_of("verify_game")).length, 2);
    await ui.close();
  });

  it("stays on a game card and on a navigation entry across polls", async () => {
    const a = game({ id: "alpha", title: "Alpha" });
    const b = game({ id: "beta", title: "Beta" });
    const ui = await harness.open_started({ games: [a, b] });
    await ui.page.locator('.game-card[data-game="beta"]').focus();
    await ui.set("get_state", [ok(view({ games: [a, { ...b, changelog: "New notes" }] }))]);
    await ui.tick();
    assert.equal(await focused(ui), "card beta");
    await ui.page.locator('.nav-entry[data-view="downloads"]').focus();
    await ui.set("get_state", [ok(view({ games: [a, b], lastError: "changed" }))]);
    await ui.tick();
    assert.equal(await focused(ui), "view downloads");
    await ui.close();
  });
});

describe("a long unbroken title", () => {
  it("wraps inside the Downloads card at the smallest window width", async () => {
    const title = "Supercalifragilistic".repeat(12);
    const long = game({ id: "long", title, status: "not-installed", installedVersion: null, installedDigest: null });
    const ui = await harness.open_started(
      { games: [long], download: progress({ gameId: "long" }) },
      { viewport: { width: 980, height: 680 } },
    );
    await ui.page.locator('.nav-entry[data-view="downloads"]').click();
    const box = await ui.page.evaluate(() => {
      const card = document.querySelector(".progress-card").getBoundingClientRect();
      const heading = document.querySelector(".progress-title h2").getBoundingClientRect();
      return {
        page_width: document.scrollingElement.scrollWidth,
        view_width: window.innerWidth,
        card_right: card.right,
        heading_right: heading.right,
        heading_height: heading.height,
      };
    });
    assert.ok(box.page_width <= box.view_width, JSON.stringify(box));
    assert.ok(box.heading_right <= box.card_right, JSON.stringify(box));
    assert.ok(box.heading_height > 30, "the title takes several lines");
    await ui.close();
  });
});

const PAUSE_MESSAGE = "Download paused. Resume to continue from the saved bytes.";

const downloading = (games, gameId) => view({ games, download: progress({ gameId }) });
const paused = (games, gameId) =>
  view({ games, download: progress({ gameId, phase: "cancelled", message: PAUSE_MESSAGE }) });

async function open_manage(ui) {
  await ui.page.locator('.game-card[data-game="lantern-coast"]').click();
  await ui.page.locator("details.manage > summary").click();
}

async function start_install(ui) {
  await ui.page.locator('.game-detail [data-action="install"]').click();
}

const two_games = [not_installed(), game()];
const LAUNCHER_OFFER = { available: true, version: "0.3.0", digest: "d".repeat(64), notes: "" };

// One row per action: the state, the scripted answers, the steps that bring
// the control on screen, the control, what ends the action, the state of the
// next poll and the control that has the focus afterwards.
const ACTIONS = [
  {
    action: "Save settings",
    responses: { save_settings: [ok(view())] },
    prepare: (ui) => ui.page.locator('.nav-entry[data-view="settings"]').click(),
    control: '.save-bar button[type="submit"]',
    done: (ui) => ui.wait_toast("Settings saved."),
    expected: '.save-bar button[type="submit"]',
  },
  {
    action: "Install",
    state: { games: two_games },
    responses: { install_game: [hold()] },
    control: '.game-detail [data-action="install"]',
    done: (ui) => ui.wait_held("install_game"),
    poll: downloading(two_games, "moor-runner"),
    expected: "#cancel-download",
  },
  {
    action: "Update",
    state: { games: [update_available()] },
    responses: { install_game: [hold()] },
    control: '.game-detail [data-action="update"]',
    done: (ui) => ui.wait_held("install_game"),
    poll: downloading([update_available()], "lantern-coast"),
    expected: "#cancel-download",
  },
  {
    action: "Back to library",
    state: { download: progress({ phase: "complete" }) },
    prepare: (ui) => ui.page.locator('.nav-entry[data-view="downloads"]').click(),
    control: '.progress-foot [data-view="library"]',
    expected: ".view-library h1",
  },
  {
    action: "Setup & settings",
    control: '.library-foot [data-view="settings"]',
    expected: ".view-settings h1",
  },
  {
    action: "Uninstall game…",
    state: { games: two_games },
    prepare: open_manage,
    control: '[data-action="uninstall"]',
    expected: "#keep-game",
  },
  {
    action: "Keep installed",
    state: { games: two_games },
    async prepare(ui) {
      await open_manage(ui);
      await ui.page.locator('[data-action="uninstall"]').click();
    },
    control: "#keep-game",
    expected: '.game-card[data-game="lantern-coast"]',
  },
  {
    action: "Confirm uninstall",
    state: { games: two_games },
    responses: { uninstall_game: [ok(view({ games: [not_installed(), not_installed({ id: "lantern-coast" })] }))] },
    async prepare(ui) {
      await open_manage(ui);
      await ui.page.locator('[data-action="uninstall"]').click();
    },
    control: '[data-action="confirm-uninstall"]',
    done: (ui) => ui.wait_toast("Game uninstalled."),
    poll: view({ games: [not_installed(), not_installed({ id: "lantern-coast" })] }),
    expected: '.game-card[data-game="lantern-coast"]',
  },
  {
    action: "Dismiss",
    state: { games: two_games },
    async prepare(ui) {
      await ui.page.locator("#check-updates").click();
      await ui.wait_toast("Library checked.");
      // The control that had the focus before the toast.
      await ui.page.locator('.game-card[data-game="lantern-coast"]').focus();
    },
    control: "#dismiss-toast",
    expected: '.game-card[data-game="lantern-coast"]',
  },
  {
    action: "Pause download",
    state: { games: two_games },
    responses: { install_game: [hold()], cancel_download: [ok(null)] },
    async prepare(ui) {
      await start_install(ui);
      await ui.wait_held("install_game");
      await ui.set("get_state", [ok(downloading(two_games, "moor-runner"))]);
      await ui.tick();
    },
    control: "#cancel-download",
    async done(ui) {
      await ui.wait_toast("Pausing download.");
      await ui.set("get_state", [ok(paused(two_games, "moor-runner"))]);
      await ui.release("install_game", fail(PAUSE_MESSAGE));
      await ui.wait_toast("Download paused.");
    },
    poll: paused(two_games, "moor-runner"),
    expected: '.progress-foot [data-action="install"]',
  },
  {
    action: "Resume download",
    state: { games: two_games },
    responses: { install_game: [fail(PAUSE_MESSAGE), hold()] },
    async prepare(ui) {
      await ui.set("get_state", [ok(paused(two_games, "moor-runner"))]);
      await start_install(ui);
      await ui.wait_toast("Download paused.");
    },
    control: '.progress-foot [data-action="install"]',
    done: (ui) => ui.wait_held("install_game"),
    poll: downloading(two_games, "moor-runner"),
    expected: "#cancel-download",
  },
  {
    action: "the launcher update's Install",
    responses: { check_launcher_update: [ok({ available: false }), ok(LAUNCHER_OFFER)], install_launcher_update: [hold()] },
    async prepare(ui) {
      await ui.page.locator('.nav-entry[data-view="settings"]').click();
      await ui.page.locator("#launcher-check").click();
      await ui.page.locator("#launcher-install").waitFor();
    },
    control: "#launcher-install",
    done: (ui) => ui.wait_held("install_launcher_update"),
    // Every control of the row waits while the launcher installs: the section's heading holds the focus.
    expected: ".settings-form > .settings-section:first-child h2",
  },
  {
    action: "Check for updates",
    control: "#check-updates",
    done: (ui) => ui.wait_toast("Library checked."),
    expected: "#check-updates",
  },
];

describe("focus after each action and the next poll", () => {
  for (const viewport of [
    { width: 1280, height: 820 },
    { width: 980, height: 680 },
  ]) {
    for (const row of ACTIONS) {
      it(`${row.action} at ${viewport.width}x${viewport.height}`, async () => {
        const ui = await harness.open_started(row.state || {}, { viewport, responses: row.responses || {} });
        if (row.prepare) await row.prepare(ui);
        const control = ui.page.locator(row.control);
        await control.focus();
        // The hardest place for it: at the bottom edge of the window, where a toast comes.
        await control.evaluate((e) => e.scrollIntoView({ block: "end" }));
        await ui.page.keyboard.press("Enter");
        await ui.settle();
        if (row.done) await row.done(ui);
        if (row.poll) await ui.set("get_state", [ok(row.poll)]);
        await ui.tick();
        const report = await focus_report(ui, row.expected);
        assert.equal(report.body, false, "the focus fell to the page body");
        assert.ok(report.expected, `expected ${row.expected}, focus is on ${report.focused}`);
        assert.deepEqual(report.hidden_by, [], `${report.focused} at ${report.box} is hidden`);
        await ui.assert_clean();
        await ui.close();
      });
    }
  }
});

describe("moving with Tab and Shift+Tab while a toast shows", () => {
  const games = Array.from({ length: 8 }, (_, i) => game({ id: `g${i}`, title: `Game ${i}` }));

  // Walks from the brand to the toast's Dismiss and back; returns every stop
  // where the focused control was hidden.
  async function walk(ui) {
    const hidden = [];
    await ui.page.locator(".brand").focus();
    for (const [key, last] of [
      ["Tab", "#dismiss-toast"],
      ["Shift+Tab", ".brand"],
    ]) {
      for (let stop = 0; stop < 80; stop += 1) {
        await ui.page.keyboard.press(key);
        const report = await focus_report(ui, last);
        assert.equal(report.body, false, `${key} reached the page body`);
        if (report.hidden_by.length > 0) hidden.push(`${key} ${report.focused} ${report.hidden_by} ${report.box}`);
        if (report.expected) break;
      }
    }
    return hidden;
  }

  for (const viewport of [
    { width: 1280, height: 820 },
    { width: 980, height: 680 },
  ]) {
    it(`never leaves the focused control hidden, at ${viewport.width}x${viewport.height}`, async () => {
      const ui = await harness.open_started({ games }, { viewport });
      await ui.page.locator("#check-updates").click();
      await ui.wait_toast("Library checked.");
      await ui.page.locator("details.manage > summary").click();
      assert.deepEqual(await walk(ui), [], "library");
      await ui.page.locator('.nav-entry[data-view="settings"]').click();
      assert.deepEqual(await walk(ui), [], "settings");
      await ui.close();
    });
  }
});
