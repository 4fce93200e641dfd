// What the player's clicks send and show: game actions and their toasts, the
// busy gate, pause and resume, the two-step uninstall, settings and the
// launcher update.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  DIGEST_A,
  DIGEST_B,
  Harness,
  OFFICIAL_LAUNCHER_FEED,
  OFFICIAL_RELEASE_FEED,
  fail,
  game,
  hold,
  not_installed,
  ok,
  progress,
  settings,
  update_available,
  view,
} from "./harness.mjs";

const harness = new Harness();
before(() => harness.start());
after(() => harness.stop());

const open_started = (state, responses = {}) => harness.open_started(state, { responses });

async function commands_after(ui, before_count) {
  return (await ui.calls()).slice(before_count).filter((c) => c.command !== "get_state");
}

async function open_manage(ui) {
  await ui.page.locator("details.manage summary").click();
}

const PAUSE_MESSAGE = "Download paused. Resume to continue from the saved bytes.";

describe("game actions", () => {
  const installed = game({ canRollback: true });
  const fresh = not_installed();
  const updatable = update_available({ id: "tidewater", title: "Tidewater" });
  const games = [installed, fresh, updatable];

  const cases = [
    {
      action: "play",
      select: "lantern-coast",
      click: '[data-action="play"]',
      command: "launch_game",
      toast: "Game launched. Have a good session.",
    },
    {
      action: "rollback",
      select: "lantern-coast",
      click: '[data-action="rollback"]',
      command: "rollback_game",
      toast: "Previous version restored. Your player data was preserved.",
    },
    {
      action: "verify",
      select: "lantern-coast",
      manage: true,
      click: '[data-action="verify"]',
      command: "verify_game",
      answer: null,
      toast: "Verified every installed file against the signed inventory.",
    },
    {
      action: "repair",
      select: "lantern-coast",
      manage: true,
      click: '[data-action="repair"]',
      command: "repair_game",
      toast: "Installed files verified. Your saves were preserved.",
    },
    {
      action: "install",
      select: "moor-runner",
      click: '[data-action="install"]',
      command: "install_game",
      toast: "Installation complete. Your game is ready.",
      view: "Downloads",
    },
    {
      action: "update",
      select: "tidewater",
      click: '[data-action="update"]',
      command: "install_game",
      toast: "Installation complete. Your game is ready.",
      view: "Downloads",
    },
  ];

  for (const c of cases) {
    it(`${c.action} sends ${c.command} and shows its toast`, async () => {
      const state = view({ games });
      const answer = "answer" in c ? c.answer : state;
      const ui = await open_started(state, { [c.command]: [ok(answer)] });
      await ui.page.locator(`.game-card[data-game="${c.select}"]`).click();
      if (c.manage) await open_manage(ui);
      const count = (await ui.calls()).length;
      await ui.page.locator(`.game-detail ${c.click}`).click();
      const toast = await ui.wait_toast(c.toast);
      assert.deepEqual(toast, { text: c.toast, error: false, role: "status" });
      assert.deepEqual(await commands_after(ui, count), [{ command: c.command, args: { gameId: c.select } }]);
      if (c.view) assert.match(await ui.text(".crumbs"), new RegExp(c.view));
      await ui.assert_clean();
      await ui.close();
    });
  }

  it("a rejection refreshes the state and shows its text, escaped, as an error", async () => {
    const message = 'Close <b>Lantern Coast</b> & "retry".';
    const ui = await open_started(view({ games }), { launch_game: [fail(message)] });
    const reads = (await ui.calls_of("get_state")).length;
    await ui.page.locator('.game-detail [data-action="play"]').click();
    const toast = await ui.wait_toast("retry");
    assert.deepEqual(toast, { text: message, error: true, role: "alert" });
    assert.equal(await ui.page.locator(".toast b").count(), 0);
    assert.equal((await ui.calls_of("get_state")).length, reads + 1);
    await ui.page.locator("#dismiss-toast").click();
    assert.equal(await ui.toast(), null);
    await ui.assert_clean();
    await ui.close();
  });

  it("Check for updates sends check_updates and says so", async () => {
    const ui = await open_started(view());
    const count = (await ui.calls()).length;
    await ui.page.locator("#check-updates").click();
    await ui.wait_toast("Library checked. Only verified releases are shown.");
    assert.deepEqual(await commands_after(ui, count), [{ command: "check_updates", args: {} }]);
    await ui.close();
  });

  it("Open folder shows nothing on success and the rejection on failure", async () => {
    const ui = await open_started(view(), { open_data_folder: [ok(null), fail("program not found")] });
    await ui.page.locator('.nav-entry[data-view="settings"]').click();
    await ui.page.locator("#open-data").click();
    await ui.settle();
    assert.equal(await ui.toast(), null);
    await ui.page.locator("#open-data").click();
    assert.deepEqual(await ui.wait_toast("program not found"), { text: "program not found", error: true, role: "alert" });
    assert.equal((await ui.calls_of("open_data_folder")).length, 2);
    await ui.assert_clean();
    await ui.close();
  });
});

describe("busy gate, pause and resume", () => {
  it("refuses a second action while an install runs, while Pause download still works", async () => {
    const downloading = view({ games: [game(), not_installed()], download: progress({ gameId: "moor-runner" }) });
    const paused = view({
      games: [game(), not_installed()],
      download: progress({ gameId: "moor-runner", phase: "cancelled", message: PAUSE_MESSAGE }),
    });
    const ui = await open_started(view({ games: [game(), not_installed()] }), {
      install_game: [hold()],
      cancel_download: [ok(null)],
    });
    await ui.page.locator('.game-card[data-game="moor-runner"]').click();
    await ui.page.locator('.game-detail [data-action="install"]').click();
    await ui.wait_held("install_game");

    // The poll shows the running download with its pause button.
    await ui.set("get_state", [ok(downloading)]);
    await ui.tick();
    assert.match(await ui.text(".progress-card"), /Moor Runner\s+downloading/);
    assert.equal(await ui.page.locator(".nav-entry .nav-dot").count(), 1);

    // Every gated button is disabled, and even a forced click starts nothing.
    await ui.page.locator('.nav-entry[data-view="library"]').click();
    await ui.page.locator('.game-card[data-game="lantern-coast"]').click();
    assert.equal(await ui.page.locator('.game-detail [data-action="play"]').isDisabled(), true);
    assert.equal(await ui.page.locator("#check-updates").isDisabled(), true);
    const count = (await ui.calls()).length;
    await ui.page.evaluate(() => {
      for (const button of document.querySelectorAll("#check-updates, .game-detail [data-action]")) {
        button.disabled = false;
        button.click();
      }
    });
    await ui.settle();
    assert.deepEqual(await commands_after(ui, count), []);

    // Pausing bypasses the gate.
    await ui.page.locator('.nav-entry[data-view="downloads"]').click();
    await ui.page.locator("#cancel-download").click();
    assert.deepEqual(await ui.wait_toast("Pausing download"), {
      text: "Pausing download. Received bytes are kept for the next attempt.",
      error: false,
      role: "status",
    });
    assert.deepEqual(await commands_after(ui, count), [{ command: "cancel_download", args: {} }]);

    // The install ends with the engine's pause message: a plain toast, and a way to resume.
    await ui.set("get_state", [ok(paused)]);
    await ui.release("install_game", fail(PAUSE_MESSAGE));
    assert.deepEqual(await ui.wait_toast("Download paused"), { text: PAUSE_MESSAGE, error: false, role: "status" });
    assert.match(await ui.text(".progress-card"), /Moor Runner\s+Paused/);
    assert.equal(await ui.page.locator(".nav-entry .nav-dot").count(), 0);
    const resume = ui.page.locator('.progress-card [data-action="install"]');
    assert.equal(await resume.innerText(), "Resume download");

    await ui.set("install_game", [ok(view({ games: [game(), game({ id: "moor-runner", title: "Moor Runner" })] }))]);
    await resume.click();
    await ui.wait_toast("Installation complete. Your game is ready.");
    const installs = await ui.calls_of("install_game");
    assert.deepEqual(
      installs.map((c) => c.args),
      [{ gameId: "moor-runner" }, { gameId: "moor-runner" }],
    );
    await ui.assert_clean();
    await ui.close();
  });

  it("a failed install that was not paused is an error, and so is a failed pause request", async () => {
    const failed = view({
      games: [game(), not_installed()],
      download: progress({ gameId: "moor-runner", phase: "failed", message: "Package digest mismatch." }),
    });
    const ui = await open_started(view({ games: [game(), not_installed()] }), {
      install_game: [fail("Package digest mismatch.")],
    });
    await ui.set("get_state", [ok(failed)]);
    await ui.page.locator('.game-card[data-game="moor-runner"]').click();
    await ui.page.locator('.game-detail [data-action="install"]').click();
    const toast = await ui.wait_toast("Package digest mismatch.");
    assert.equal(toast.error, true);
    assert.match(await ui.text(".progress-card"), /Moor Runner\s+failed/);
    assert.equal(await ui.page.locator(".progress-card").getByText("Resume download").count(), 0);
    assert.equal(await ui.page.locator('.progress-card [data-view="library"]').count(), 1);
    await ui.close();

    const downloading = view({ games: [not_installed()], download: progress({ gameId: "moor-runner" }) });
    const ui2 = await open_started(view({ games: [not_installed()] }), {
      install_game: [hold()],
      cancel_download: [fail("Launcher is shutting down")],
    });
    await ui2.page.locator('.game-detail [data-action="install"]').click();
    await ui2.wait_held("install_game");
    await ui2.set("get_state", [ok(downloading)]);
    await ui2.tick();
    await ui2.page.locator("#cancel-download").click();
    assert.deepEqual(await ui2.wait_toast("shutting down"), {
      text: "Launcher is shutting down",
      error: true,
      role: "alert",
    });
    await ui2.assert_clean();
    await ui2.close();
  });

  it("a repair clears the pending download", async () => {
    const paused = view({ games: [game()], download: progress({ phase: "cancelled" }) });
    const ui = await open_started(view({ games: [update_available()] }), {
      install_game: [fail(PAUSE_MESSAGE)],
      repair_game: [ok(paused)],
    });
    await ui.set("get_state", [ok(paused)]);
    await ui.page.locator('.game-detail [data-action="update"]').click();
    await ui.wait_toast("Download paused");
    assert.equal(await ui.page.getByText("Resume download").count(), 1);
    await ui.page.locator('.nav-entry[data-view="library"]').click();
    await open_manage(ui);
    await ui.page.locator('.game-detail [data-action="repair"]').click();
    await ui.wait_toast("Installed files verified.");
    await ui.page.locator('.nav-entry[data-view="downloads"]').click();
    assert.equal(await ui.page.getByText("Resume download").count(), 0);
    assert.equal(await ui.page.locator('.progress-card [data-view="library"]').count(), 1);
    await ui.close();
  });
});

describe("two-step uninstall", () => {
  it("asks first, can be kept, and sends the digest that was shown", async () => {
    const after_uninstall = view({ games: [not_installed({ id: "lantern-coast", title: "Lantern Coast" })] });
    const ui = await open_started(view(), { uninstall_game: [ok(after_uninstall)] });
    await open_manage(ui);
    const count = (await ui.calls()).length;
    await ui.page.locator('[data-action="uninstall"]').click();
    assert.match(await ui.text(".confirm-uninstall"), /Uninstall Lantern Coast\?/);
    assert.match(
      await ui.text(".confirm-uninstall"),
      /Remove every installed version on this PC\. Your player data, saves and downloaded package cache will be kept\./,
    );
    assert.deepEqual(await commands_after(ui, count), []);
    assert.equal(await ui.toast(), null);

    await ui.page.locator("#keep-game").click();
    assert.equal(await ui.page.locator(".confirm-uninstall").count(), 0);
    await open_manage(ui);
    await ui.page.locator('[data-action="uninstall"]').click();
    await ui.page.locator('[data-action="confirm-uninstall"]').click();
    await ui.wait_toast("Game uninstalled. Saves and player data were preserved.");
    assert.deepEqual(await commands_after(ui, count), [
      { command: "uninstall_game", args: { gameId: "lantern-coast", confirmedDigest: DIGEST_A } },
    ]);
    assert.equal(await ui.page.locator(".confirm-uninstall").count(), 0);
    assert.match(await ui.text(".game-card"), /Ready to download/);
    await ui.assert_clean();
    await ui.close();
  });

  it("disappears when the installed digest changes, and when another card is chosen", async () => {
    const ui = await open_started(view({ games: [game(), not_installed()] }));
    await open_manage(ui);
    await ui.page.locator('[data-action="uninstall"]').click();
    await ui.set("get_state", [ok(view({ games: [game({ installedDigest: DIGEST_B }), not_installed()] }))]);
    await ui.tick();
    assert.equal(await ui.page.locator(".confirm-uninstall").count(), 0);
    assert.equal(await ui.page.locator("details.manage summary").innerText(), "Manage installation");

    await open_manage(ui);
    await ui.page.locator('[data-action="uninstall"]').click();
    assert.equal(await ui.page.locator(".confirm-uninstall").count(), 1);
    await ui.page.locator('.game-card[data-game="moor-runner"]').click();
    await ui.page.locator('.game-card[data-game="lantern-coast"]').click();
    assert.equal(await ui.page.locator(".confirm-uninstall").count(), 0);
    await ui.close();
  });

  it("a failed confirmation keeps the question", async () => {
    const ui = await open_started(view(), { uninstall_game: [fail("Close your game before uninstalling it.")] });
    await open_manage(ui);
    await ui.page.locator('[data-action="uninstall"]').click();
    await ui.page.locator('[data-action="confirm-uninstall"]').click();
    assert.equal((await ui.wait_toast("Close your game")).error, true);
    assert.equal(await ui.page.locator(".confirm-uninstall").count(), 1);
    await ui.close();
  });
});

describe("settings", () => {
  it("saves the edited boxes over the state's settings", async () => {
    const saved = view({ settings: settings({ autoUpdate: false, playerName: "Wren", serverPort: 4000 }) });
    const ui = await open_started(saved, { save_settings: [ok(saved)] });
    await ui.page.locator('.nav-entry[data-view="settings"]').click();
    assert.equal(await ui.page.locator('[name="restoreFeeds"]').count(), 0, "official feeds need no restore");
    await ui.page.locator('[name="autoUpdate"]').check();
    await ui.page.locator('[name="autoUpdateLauncher"]').uncheck();
    const count = (await ui.calls()).length;
    await ui.page.getByRole("button", { name: "Save settings" }).click();
    await ui.wait_toast("Settings saved.");
    assert.deepEqual(await commands_after(ui, count), [
      {
        command: "save_settings",
        args: {
          settings: settings({
            autoUpdate: true,
            autoUpdateLauncher: false,
            playerName: "Wren",
            serverPort: 4000,
          }),
        },
      },
    ]);
    await ui.assert_clean();
    await ui.close();
  });

  it("restoreFeeds sends the official feeds and the stable channel together", async () => {
    const custom = settings({
      releaseEndpoint: "https://mirror.example/{channel}.json",
      launcherUpdateEndpoint: "https://mirror.example/launcher.json",
      channel: "experimental",
      autoUpdate: false,
      playerName: "Wren",
    });
    const state = view({ settings: custom });
    const ui = await open_started(state, { save_settings: [ok(view())] });
    await ui.page.locator('.nav-entry[data-view="settings"]').click();
    const restore = ui.page.locator('[name="restoreFeeds"]');
    assert.match(await ui.text(".settings-form"), /Restore official Pellora release feeds/);
    assert.equal(await restore.isChecked(), false);
    await restore.check();
    await ui.page.getByRole("button", { name: "Save settings" }).click();
    await ui.wait_toast("Settings saved.");
    const [save] = await ui.calls_of("save_settings");
    assert.deepEqual(save.args.settings, {
      ...custom,
      releaseEndpoint: OFFICIAL_RELEASE_FEED,
      launcherUpdateEndpoint: OFFICIAL_LAUNCHER_FEED,
      channel: "stable",
    });
    // The saved state has the official feeds: the box goes away.
    assert.equal(await restore.count(), 0);
    await ui.close();
  });

  it("a failed save shows the reader's message and keeps the edits", async () => {
    const ui = await open_started(view(), { save_settings: [fail("Unsupported release channel.")] });
    await ui.page.locator('.nav-entry[data-view="settings"]').click();
    await ui.page.locator('[name="autoUpdateLauncher"]').uncheck();
    await ui.page.getByRole("button", { name: "Save settings" }).click();
    assert.equal((await ui.wait_toast("Unsupported release channel.")).error, true);
    assert.equal(await ui.page.locator('[name="autoUpdateLauncher"]').isChecked(), false);
    await ui.close();
  });
});

describe("launcher update from settings", () => {
  it("offers the version with its notes, escaped, and installs exactly that offer", async () => {
    const offer = { available: true, digest: "d".repeat(64), notes: "<i>Faster</i> start & fixes", version: "0.3.0<b>" };
    const ui = await open_started(view(), {
      check_launcher_update: [ok({ available: false }), ok(offer)],
      install_launcher_update: [hold()],
    });
    await ui.page.locator('.nav-entry[data-view="settings"]').click();
    await ui.page.locator("#launcher-check").click();
    const install = ui.page.locator("#launcher-install");
    await install.waitFor();
    assert.equal(await install.innerText(), "Install v0.3.0<b>");
    assert.equal(await ui.text(".launcher-notes"), "<i>Faster</i> start & fixes");
    assert.equal(await ui.page.locator(".settings-form i, .settings-form b").count(), 0);
    await install.click();
    await ui.wait_held("install_launcher_update");
    const [call] = await ui.calls_of("install_launcher_update");
    assert.deepEqual(call.args, { expectedVersion: "0.3.0<b>", expectedDigest: "d".repeat(64) });
    assert.equal(
      (await ui.toast()).text,
      "Downloading and verifying the launcher update. Vantmoor Games will restart.",
    );
    assert.equal(await install.isDisabled(), true);
    await ui.assert_clean();
    await ui.close();
  });

  it("says so when there is nothing newer, and a rejection is an error toast", async () => {
    const ui = await open_started(view({ settings: settings({ autoUpdateLauncher: false }) }), {
      check_launcher_update: [ok({ available: false }), fail("Close your game before updating the launcher.")],
    });
    await ui.page.locator('.nav-entry[data-view="settings"]').click();
    await ui.page.locator("#launcher-check").click();
    await ui.wait_text("You’re using the latest approved launcher.", ".launcher-row");
    await ui.page.locator("#launcher-check").click();
    assert.equal((await ui.wait_toast("Close your game")).error, true);
    await ui.close();
  });
});
