// axe-core over every view the page tests build, at the window's default and
// minimum sizes: any violation fails, but for the one listed below.
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import { after, before, describe, it } from "node:test";
import {
  Harness,
  fail,
  game,
  hold,
  not_installed,
  ok,
  progress,
  quiet_start,
  settings,
  update_available,
  view,
} from "./harness.mjs";

const AXE_SOURCE = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa", "best-practice"];

// The primary buttons keep their given colours (#fff0df on #dc4329, 3.85:1).
const KNOWN = [
  { rule: "color-contrast", selector: ".button.primary, .button.primary *", colours: ["#fff0df", "#dc4329"] },
];

const SIZES = [
  { width: 1280, height: 820 },
  { width: 980, height: 680 },
];

const PAUSE_MESSAGE = "Download paused. Resume to continue from the saved bytes.";

const harness = new Harness();
before(() => harness.start());
after(() => harness.stop());

const goto_view = (ui, name) => ui.page.locator(`.nav-entry[data-view="${name}"]`).click();

const library_games = [
  update_available({ canRollback: true, updateSkipped: true, listing: { ...game().listing, requirements: "4 GB RAM" } }),
  not_installed(),
  game({ id: "ember-fjord", title: "Ember Fjord", status: "running", listing: null }),
];

// Each scene opens the page and brings it to one view.
const SCENES = [
  {
    name: "loading",
    async open(viewport) {
      const ui = await harness.open({ ...quiet_start(), get_state: [hold()] }, { viewport });
      await ui.wait_text("Opening your library");
      return ui;
    },
  },
  {
    name: "failed start",
    async open(viewport) {
      const ui = await harness.open({ ...quiet_start(), get_state: [fail("Launcher data folder is locked.")] }, { viewport });
      await ui.wait_text("Unable to open your library");
      return ui;
    },
  },
  {
    name: "library with every section open",
    async open(viewport) {
      const ui = await harness.open_started({ games: library_games }, { viewport });
      for (const section of ["manage", "patch-notes", "screenshots"]) {
        await ui.page.locator(`details.${section} > summary`).click();
      }
      return ui;
    },
  },
  {
    name: "library, a game to install",
    async open(viewport) {
      const ui = await harness.open_started({ games: library_games }, { viewport });
      await ui.page.locator('.game-card[data-game="moor-runner"]').click();
      return ui;
    },
  },
  {
    name: "library, uninstall asks first",
    async open(viewport) {
      const ui = await harness.open_started({ games: [game()] }, { viewport });
      await ui.page.locator("details.manage > summary").click();
      await ui.page.locator('[data-action="uninstall"]').click();
      return ui;
    },
  },
  {
    name: "library without games",
    open: (viewport) => harness.open_started({ games: [] }, { viewport }),
  },
  {
    name: "library with a plain toast",
    async open(viewport) {
      const ui = await harness.open_started({}, { viewport });
      await ui.page.locator("#check-updates").click();
      await ui.wait_toast("Library checked.");
      return ui;
    },
  },
  {
    name: "library with an error toast",
    async open(viewport) {
      const ui = await harness.open_started({}, { viewport, responses: { launch_game: [fail("Close the game first.")] } });
      await ui.page.locator('[data-action="play"]').click();
      await ui.wait_toast("Close the game first.");
      return ui;
    },
  },
  {
    name: "downloads, a download running",
    async open(viewport) {
      const ui = await harness.open_started({ games: [not_installed()] }, { viewport, responses: { install_game: [hold()] } });
      await ui.page.locator('[data-action="install"]').click();
      await ui.wait_held("install_game");
      await ui.set("get_state", [ok(view({ games: [not_installed()], download: progress({ gameId: "moor-runner" }) }))]);
      await ui.tick();
      await ui.page.locator("#cancel-download").waitFor();
      return ui;
    },
  },
  {
    name: "downloads, a download paused",
    async open(viewport) {
      const paused = view({
        games: [not_installed()],
        download: progress({ gameId: "moor-runner", phase: "cancelled", message: PAUSE_MESSAGE }),
      });
      const ui = await harness.open_started({ games: [not_installed()] }, { viewport, responses: { install_game: [fail(PAUSE_MESSAGE)] } });
      await ui.set("get_state", [ok(paused)]);
      await ui.page.locator('[data-action="install"]').click();
      await ui.wait_toast("Download paused");
      await ui.page.getByText("Resume download").waitFor();
      return ui;
    },
  },
  {
    name: "downloads, nothing in the queue",
    async open(viewport) {
      const ui = await harness.open_started({}, { viewport });
      await goto_view(ui, "downloads");
      return ui;
    },
  },
  {
    name: "settings, official feeds",
    async open(viewport) {
      const ui = await harness.open_started({}, { viewport, responses: { check_launcher_update: [ok({ available: false })] } });
      await goto_view(ui, "settings");
      await ui.page.locator("#launcher-check").click();
      await ui.wait_text("You’re using the latest approved launcher.");
      return ui;
    },
  },
  {
    name: "settings, custom feeds and a launcher offer",
    async open(viewport) {
      const custom = settings({ launcherUpdateEndpoint: "https://mirror.example/launcher.json", channel: "experimental" });
      const offer = { available: true, version: "0.3.0", digest: "d".repeat(64), notes: "Faster start." };
      const ui = await harness.open_started({ settings: custom }, { viewport, responses: { check_launcher_update: [ok(offer)] } });
      await goto_view(ui, "settings");
      await ui.page.locator("#launcher-check").click();
      await ui.page.locator("#launcher-install").waitFor();
      return ui;
    },
  },
];

// Runs axe in the page and returns the violations that are not known, each
// with the selectors of its elements.
async function unknown_violations(ui) {
  // No control is scanned in its hover colours.
  await ui.page.mouse.move(0, 0);
  await ui.page.evaluate(AXE_SOURCE);
  return ui.page.evaluate(
    async ([tags, known]) => {
      const result = await window.axe.run(document, { runOnly: { type: "tag", values: tags } });
      const is_known = (rule, node) => {
        const element = document.querySelector(node.target[0]);
        const data = node.any.find((check) => check.data && check.data.fgColor)?.data;
        return known.some(
          (k) =>
            k.rule === rule &&
            element?.matches(k.selector) &&
            (!k.colours || (data && data.fgColor === k.colours[0] && data.bgColor === k.colours[1])),
        );
      };
      return result.violations
        .map((v) => ({ rule: v.id, nodes: v.nodes.filter((n) => !is_known(v.id, n)).map((n) => n.target.join(" ")) }))
        .filter((v) => v.nodes.length > 0);
    },
    [AXE_TAGS, KNOWN],
  );
}

// Each view at each size is its own case, so that the pass can be run in parts.
describe("axe-core finds nothing new", () => {
  for (const size of SIZES) {
    for (const scene of SCENES) {
      it(`at ${size.width}x${size.height} in the view "${scene.name}"`, async () => {
        const ui = await scene.open(size);
        assert.deepEqual(await unknown_violations(ui), [], scene.name);
        await ui.assert_clean();
        await ui.close();
      });
    }
  }

  it("still sees the known exception, so the scan really ran", async () => {
    const ui = await harness.open_started({ games: [not_installed()] });
    await ui.page.evaluate(AXE_SOURCE);
    const contrast = await ui.page.evaluate(async () => {
      const result = await window.axe.run(document, { runOnly: ["color-contrast"] });
      return result.violations.flatMap((v) => v.nodes.map((n) => n.any[0].data));
    });
    assert.ok(contrast.some((d) => d.fgColor === "#fff0df" && d.bgColor === "#dc4329"), JSON.stringify(contrast));
    await ui.close();
  });
});
