// The sequence the page runs when it opens: state, launcher self-update,
// release check, automatic game updates.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  Harness,
  OFFICIAL_LAUNCHER_FEED,
  fail,
  game,
  hold,
  ok,
  quiet_start,
  settings,
  update_available,
  view,
} from "./harness.mjs";

const harness = new Harness();
before(() => harness.start());
after(() => harness.stop());

const VERSION = "plugin:app|version";
const OFFER = { available: true, digest: "c".repeat(64), notes: null, version: "0.3.0" };

// Waits until the page has sent as many commands as expected, lets it settle
// so that any extra command would show, and compares.
async function expect_commands(ui, expected) {
  await ui.page.waitForFunction(
    (n) => window.__stub.calls.filter((c) => c.command !== "get_state").length >= n,
    expected.length,
  );
  await ui.settle();
  assert.deepEqual(await ui.commands(), expected);
}

describe("start-up sequence", () => {
  const running = game({ status: "running" });
  const cases = [
    {
      name: "launcher check allowed, nothing offered, then the release check",
      state: view(),
      expected: [VERSION, "check_launcher_update", "check_updates"],
    },
    {
      name: "automatic launcher updates off",
      state: view({ settings: settings({ autoUpdateLauncher: false }) }),
      expected: [VERSION, "check_updates"],
    },
    {
      name: "custom launcher feed (official address plus a slash)",
      state: view({ settings: settings({ launcherUpdateEndpoint: `${OFFICIAL_LAUNCHER_FEED}/` }) }),
      expected: [VERSION, "check_updates"],
    },
    {
      name: "a game is running",
      state: view({ games: [running] }),
      expected: [VERSION, "check_updates"],
    },
    {
      name: "empty release endpoint: no release check and no automatic update",
      state: view({ settings: settings({ releaseEndpoint: "" }), games: [update_available()] }),
      expected: [VERSION, "check_launcher_update"],
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const ui = await harness.open(quiet_start(c.state));
      await expect_commands(ui, c.expected);
      assert.equal(await ui.toast(), null);
      await ui.assert_clean();
      await ui.close();
    });
  }

  it("a rejected launcher check is quiet and the release check still runs", async () => {
    const ui = await harness.open({ ...quiet_start(), check_launcher_update: [fail("Feed unreachable")] });
    await expect_commands(ui, [VERSION, "check_launcher_update", "check_updates"]);
    assert.equal(await ui.toast(), null);
    await ui.assert_clean();
    await ui.close();
  });

  it("an offered launcher update is installed with the offered version and digest", async () => {
    const ui = await harness.open({
      ...quiet_start(),
      check_launcher_update: [ok(OFFER)],
      install_launcher_update: [hold()],
    });
    await expect_commands(ui, [VERSION, "check_launcher_update", "install_launcher_update"]);
    const [install] = await ui.calls_of("install_launcher_update");
    assert.deepEqual(install.args, { expectedVersion: "0.3.0", expectedDigest: "c".repeat(64) });
    const toast = await ui.toast();
    assert.equal(toast.text, "Downloading and verifying the launcher update. Vantmoor Games will restart.");
    assert.equal(toast.error, false);
    await ui.assert_clean();
    await ui.close();
  });

  it("a failed launcher installation shows its error and the sequence goes on", async () => {
    const ui = await harness.open({
      ...quiet_start(),
      check_launcher_update: [ok(OFFER)],
      install_launcher_update: [fail("The launcher release changed. Check again before installing.")],
    });
    await expect_commands(ui, [VERSION, "check_launcher_update", "install_launcher_update", "check_updates"]);
    const toast = await ui.toast();
    assert.deepEqual(toast, {
      text: "The launcher release changed. Check again before installing.",
      error: true,
      role: "alert",
    });
    await ui.assert_clean();
    await ui.close();
  });

  describe("automatic game updates", () => {
    // Listed out of byte order on purpose: the page follows the list.
    const games = [
      update_available({ id: "zephyr", title: "Zephyr" }),
      update_available({ id: "skipped", title: "Skipped", updateSkipped: true }),
      game({ id: "current", title: "Current" }),
      update_available({ id: "alder", title: "Alder" }),
    ];
    const state = view({ games });

    it("run in list order, skipping updates the user stepped back from", async () => {
      const ui = await harness.open({ ...quiet_start(state), install_game: [ok(state)] });
      await expect_commands(ui, [VERSION, "check_launcher_update", "check_updates", "install_game", "install_game"]);
      const installs = await ui.calls_of("install_game");
      assert.deepEqual(
        installs.map((c) => c.args),
        [{ gameId: "zephyr" }, { gameId: "alder" }],
      );
      assert.equal(await ui.toast(), null);
      assert.match(await ui.text(".crumbs"), /Downloads/);
      await ui.assert_clean();
      await ui.close();
    });

    it("stop at the first failure", async () => {
      const ui = await harness.open({ ...quiet_start(state), install_game: [fail("Not enough free space.")] });
      await expect_commands(ui, [VERSION, "check_launcher_update", "check_updates", "install_game"]);
      assert.deepEqual((await ui.calls_of("install_game"))[0].args, { gameId: "zephyr" });
      assert.deepEqual(await ui.toast(), { text: "Not enough free space.", error: true, role: "alert" });
      await ui.assert_clean();
      await ui.close();
    });

    it("follow the settings answered by the release check", async () => {
      const off = view({ games, settings: settings({ autoUpdate: false }) });
      const ui = await harness.open({ ...quiet_start(state), check_updates: [ok(off)] });
      await expect_commands(ui, [VERSION, "check_launcher_update", "check_updates"]);
      await ui.close();
    });

    it("do not run when the release check fails", async () => {
      const ui = await harness.open({ ...quiet_start(state), check_updates: [fail("Feed signature is invalid.")] });
      await expect_commands(ui, [VERSION, "check_launcher_update", "check_updates"]);
      assert.deepEqual(await ui.toast(), { text: "Feed signature is invalid.", error: true, role: "alert" });
      await ui.close();
    });
  });

  it("a failed first state read stays on the loading screen with its message", async () => {
    const ui = await harness.open({
      [VERSION]: [ok("0.2.7")],
      get_state: [fail("Launcher state is damaged. <Keep> state.json & your game data for recovery.")],
    });
    await ui.wait_text("Unable to open your library");
    assert.match(await ui.text(".loading"), /Launcher state is damaged\. <Keep> state\.json & your game data/);
    await ui.settle();
    assert.deepEqual(await ui.commands(), [VERSION]);
    assert.equal(await ui.toast(), null);
    await ui.tick();
    assert.equal((await ui.calls_of("get_state")).length, 1, "the poll waits for a first state");
    await ui.assert_clean();
    await ui.close();
  });

  it("shows the loading screen until the state arrives, and the version once known", async () => {
    const ui = await harness.open({ ...quiet_start(), get_state: [hold(), ok(view())] });
    await ui.wait_text("Opening your library…");
    assert.match(await ui.text(".loading"), /Getting everything ready\./);
    assert.match(await ui.text(".sidebar"), /v0\.2\.7/);
    await ui.release("get_state", ok(view()));
    await ui.wait_text("Your library");
    await ui.assert_clean();
    await ui.close();
  });

  it("a failing version query shows no version", async () => {
    const ui = await harness.open({ ...quiet_start(), [VERSION]: [fail("not allowed")] });
    await ui.wait_text("Your library");
    await ui.settle();
    assert.equal(await ui.page.locator(".app-version").count(), 0);
    assert.equal(await ui.toast(), null);
    await ui.assert_clean();
    await ui.close();
  });
});
