// Found by using the page with the keyboard: a re-render keeps the focus on
// the control that had it, and a long unbroken title stays inside its card.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Harness, game, hold, ok, progress, view } from "./harness.mjs";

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
      const heading = document.querySelector(".progress-title h3").getBoundingClientRect();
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
