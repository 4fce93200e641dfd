// What the views show: escaping of outside text, sizes, percentages, counts,
// statuses, the channel pill, images under the policy, and screenshots.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  HOST,
  Harness,
  MEDIA,
  SCREENSHOT_DIR,
  game,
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

const open_started = (state, options) => harness.open_started(state, options);

const goto_view = (ui, name) => ui.page.locator(`.nav-entry[data-view="${name}"]`).click();

async function fact(ui, label) {
  const facts = ui.page.locator(".fact").filter({ has: ui.page.locator("dt", { hasText: label }) });
  if ((await facts.count()) === 0) return null;
  return facts.locator("dd").innerText();
}

describe("outside text is shown as text", () => {
  it("in every view, from the state, the download record and the screenshots", async () => {
    const html = '<img src=x id=injected>"&\'';
    const hostile = game({
      id: 'g"><b id=injected>',
      title: `Title ${html}`,
      installedVersion: `1.0${html}`,
      availableVersion: `2.0${html}`,
      status: "update-available",
      changelog: `Notes ${html}`,
      listing: {
        earlyAccess: true,
        description: `Description ${html}`,
        requirements: `Requirements ${html}`,
        screenshots: [{ url: `${MEDIA}a.png" onerror="window.injected=1`, alt: `Alt ${html}` }],
      },
    });
    const state = view({
      games: [hostile],
      dataRoot: `/home/${html}`,
      download: progress({ gameId: hostile.id, message: `Message ${html}` }),
      settings: settings({ channel: `beta${html}` }),
    });
    const ui = await open_started(state);
    const library = await ui.text();
    for (const text of [
      `Title ${html}`,
      `Update to 2.0${html}`,
      `Description ${html}`,
      `Requirements ${html}`,
    ]) {
      assert.ok(library.includes(text), `library shows ${text}`);
    }
    assert.equal(await fact(ui, "Installed version"), `1.0${html}`);
    await ui.page.locator("details.patch-notes summary").click();
    assert.equal(await ui.text(".changelog"), `Notes ${html}`);
    await ui.page.locator("details.screenshots summary").click();
    assert.equal(await ui.text(".shots figcaption"), `Alt ${html}`);
    assert.equal(await ui.page.locator(".shots img").getAttribute("alt"), `Alt ${html}`);
    assert.equal(await ui.page.locator(".game-card").getAttribute("data-game"), hostile.id);
    assert.match(await ui.text(".game-detail .eyebrow"), /^EARLY ACCESS · SIGNED RELEASE$/);

    await goto_view(ui, "downloads");
    assert.match(await ui.text(".progress-card"), new RegExp(`Message ${html.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`));
    assert.ok((await ui.text(".progress-title h2")).includes(`Title ${html}`));
    await goto_view(ui, "settings");
    assert.equal(await ui.text(".data-root"), `/home/${html}`);
    assert.equal(await ui.text(".channel-pill"), `BETA${html.toUpperCase()} CHANNEL`);

    assert.equal(await ui.page.locator("#injected").count(), 0);
    assert.equal(await ui.page.evaluate(() => window.injected), undefined);
    await ui.assert_clean({ allow: [/Failed to load resource/] });
    await ui.close();
  });
});

describe("numbers", () => {
  it("format_size: MiB with one decimal from 1048576 bytes, else whole KiB rounded half up", async () => {
    const sizes = [
      [1048576, "1.0 MiB"],
      [1048575, "1024 KiB"],
      [1572864, "1.5 MiB"],
      [1536, "2 KiB"],
      [1535, "1 KiB"],
      [511, "0 KiB"],
    ];
    const games = sizes.map(([bytes], i) => not_installed({ id: `g${i}`, title: `Game ${i}`, archiveSize: bytes }));
    const ui = await open_started({ games });
    for (const [i, [, text]] of sizes.entries()) {
      await ui.page.locator(`.game-card[data-game="g${i}"]`).click();
      assert.equal(await fact(ui, "Download"), text);
    }
    await ui.close();
  });

  it("size facts appear only when they apply", async () => {
    const ui = await open_started({
      games: [
        update_available({ id: "a", title: "A", unpackedSize: 2097152 }),
        not_installed({ id: "b", title: "B", archiveSize: 0, unpackedSize: 0 }),
        game({ id: "c", title: "C", availableVersion: null, status: "installed" }),
      ],
    });
    assert.equal(await fact(ui, "Installed size after update"), "2.0 MiB");
    await ui.page.locator('.game-card[data-game="b"]').click();
    assert.equal(await fact(ui, "Download"), null);
    assert.equal(await fact(ui, "Installed size"), null);
    assert.equal(await fact(ui, "Installed version"), "Not installed");
    await ui.page.locator('.game-card[data-game="c"]').click();
    assert.equal(await fact(ui, "Available version"), "Offline");
    assert.equal(await fact(ui, "Download"), null);
    assert.equal(await fact(ui, "Installed size"), "1536.0 MiB");
    await ui.close();
  });

  it("download percentage: at most 100, zero for a zero total, no decimals", async () => {
    const cases = [
      [{ received: 0, total: 0 }, "0%", "0 KiB / 0 KiB"],
      [{ received: 50, total: 200 }, "25%", "0 KiB / 0 KiB"],
      [{ received: 2097152, total: 3145728 }, "67%", "2.0 MiB / 3.0 MiB"],
      [{ received: 4096, total: 2048 }, "100%", "4 KiB / 2 KiB"],
    ];
    const ui = await open_started({ download: progress(cases[0][0]) });
    await goto_view(ui, "downloads");
    for (const [record, percent, bytes] of cases) {
      await ui.set("get_state", [ok(view({ download: progress(record) }))]);
      await ui.tick();
      assert.equal(await ui.text(".percent"), percent);
      assert.equal(await ui.text(".bytes"), bytes);
      const width = await ui.page.locator(".progress-bar span").evaluate((e) => e.style.width);
      assert.equal(width, percent);
    }
    await ui.close();
  });

  it("the library count has at least two digits", async () => {
    for (const [n, shown] of [
      [0, "00"],
      [9, "09"],
      [120, "120"],
    ]) {
      const games = Array.from({ length: n }, (_, i) => not_installed({ id: `g${String(i).padStart(3, "0")}` }));
      const ui = await open_started({ games });
      assert.equal(await ui.text(".section-head .count"), shown);
      if (n === 0) {
        assert.match(await ui.text(".empty-state"), /New games and mods coming soon\s+Approved releases will appear/);
      }
      await ui.close();
    }
  });
});

describe("statuses", () => {
  it("a running game cannot be started again or managed", async () => {
    const ui = await open_started({ games: [game({ status: "running", canRollback: false })] });
    assert.match(await ui.text(".game-card"), /Running now/);
    const primary = ui.page.locator('.game-detail [data-action="play"]');
    assert.equal(await primary.innerText(), "Game is running");
    assert.equal(await primary.isDisabled(), true);
    await ui.page.locator("details.manage summary").click();
    for (const action of ["verify", "repair", "uninstall"]) {
      assert.equal(await ui.page.locator(`[data-action="${action}"]`).isDisabled(), true, action);
    }
    await ui.close();
  });

  it("card status lines, the install button and the update notes", async () => {
    const ui = await open_started({
      games: [
        not_installed({ id: "pending", title: "Pending", availableVersion: null }),
        not_installed({ id: "ready", title: "Ready" }),
        update_available({ id: "skipped", title: "Skipped", updateSkipped: true }),
        game({ id: "local", title: "Local", localOnly: true }),
      ],
    });
    const card = (id) => ui.text(`.game-card[data-game="${id}"]`);
    assert.match(await card("pending"), /Client package pending/);
    assert.match(await card("ready"), /Ready to download/);
    assert.match(await card("skipped"), /Update available/);
    assert.match(await card("local"), /Installed · v1\.4\.0/);
    assert.equal(await ui.page.locator('.game-card[data-game="local"] .status-dot.installed').count(), 1);
    assert.equal(await ui.page.locator('.game-card[data-game="ready"] .status-dot.installed').count(), 0);

    const install = ui.page.locator('.game-detail [data-action="install"]');
    assert.equal(await install.innerText(), "Install");
    assert.equal(await install.isDisabled(), true);

    await ui.page.locator('.game-card[data-game="skipped"]').click();
    assert.match(
      await ui.text(".detail-actions"),
      /Update to 1\.5\.0\s+Automatic installation of this version is paused after rollback\.\s+Restore previous version/,
    );
    assert.equal(await ui.page.locator('[data-action="update"]').isDisabled(), false);

    await ui.page.locator('.game-card[data-game="local"]').click();
    await ui.page.locator("details.manage summary").click();
    assert.equal(await ui.page.locator('[data-action="repair"]').count(), 0);
    assert.equal(await ui.page.locator('[data-action="verify"]').count(), 1);
    await ui.close();
  });

  it("the Downloads entry shows its dot only while work runs", async () => {
    const ui = await open_started({});
    for (const [phase, dot] of [
      ["downloading", 1],
      ["verifying", 1],
      ["extracting", 1],
      ["complete", 0],
      ["failed", 0],
      ["cancelled", 0],
    ]) {
      await ui.set("get_state", [ok(view({ download: progress({ phase }) }))]);
      await ui.tick();
      assert.equal(await ui.page.locator('.nav-entry[data-view="downloads"] .nav-dot').count(), dot, phase);
    }
    await goto_view(ui, "downloads");
    assert.match(await ui.text(".phase"), /^Paused$/);
    await ui.set("get_state", [ok(view())]);
    await ui.tick();
    assert.match(await ui.text(".empty-state"), /Nothing in the queue/);
    await ui.close();
  });

  it("the channel pill: capitals, amber for experimental, green otherwise; it opens Settings", async () => {
    const ui = await open_started({ settings: settings({ channel: "experimental" }) });
    assert.equal(await ui.text(".channel-pill"), "EXPERIMENTAL CHANNEL");
    assert.equal(await ui.page.locator(".channel-pill .dot.amber").count(), 1);
    await ui.page.locator(".channel-pill").click();
    assert.equal(await ui.text(".crumbs strong"), "Settings");
    await ui.close();

    const stable = await open_started({});
    assert.equal(await stable.text(".channel-pill"), "STABLE CHANNEL");
    assert.equal(await stable.page.locator(".channel-pill .dot.green").count(), 1);
    await stable.close();
  });
});

describe("images under the content-security policy", () => {
  it("shows media screenshots and hides the ones that fail or are refused", async () => {
    const ui = await open_started({
      games: [
        game({
          id: "ok",
          title: "Shown",
          listing: {
            earlyAccess: false,
            description: "",
            screenshots: [
              { url: `${MEDIA}ok.png`, alt: "fine" },
              { url: `${MEDIA}missing.png`, alt: "missing" },
              { url: `https://${HOST}/elsewhere/shot.png`, alt: "outside the media path" },
            ],
          },
        }),
        game({ id: "gone", title: "Gone", listing: { ...game().listing, screenshots: [{ url: `${MEDIA}missing-1.png`, alt: "x" }] } }),
      ],
    });
    await ui.page.locator("details.screenshots summary").click();
    await ui.page.waitForFunction(() => document.querySelectorAll(".shots img[hidden]").length === 2);
    const shots = await ui.page.locator(".shots img").evaluateAll((images) =>
      images.map((i) => ({ alt: i.alt, hidden: i.hidden, loaded: i.naturalWidth > 0 })),
    );
    assert.deepEqual(shots, [
      { alt: "fine", hidden: false, loaded: true },
      { alt: "missing", hidden: true, loaded: false },
      { alt: "outside the media path", hidden: true, loaded: false },
    ]);
    await ui.page.waitForFunction(() => document.querySelector('.game-card[data-game="gone"] img')?.hidden === true);
    const violations = await ui.page.evaluate(() => window.__stub.violations);
    // Chromium may report the same refusal more than once.
    assert.deepEqual([...new Set(violations)], [`img-src https://${HOST}/elsewhere/shot.png`]);
    await ui.close();
  });
});

describe("screenshots", () => {
  it("of the three views at the window's default and minimum sizes", async (t) => {
    if (!SCREENSHOT_DIR) return t.skip("no screenshot folder given");
    fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
    const state = {
      games: [
        update_available({ canRollback: true }),
        not_installed(),
        game({ id: "ember-fjord", title: "Ember Fjord", status: "running" }),
      ],
      download: progress(),
    };
    for (const [width, height] of [
      [1280, 820],
      [980, 680],
    ]) {
      const ui = await open_started(state, { viewport: { width, height } });
      for (const name of ["library", "downloads", "settings"]) {
        await goto_view(ui, name);
        await ui.page.evaluate(() => document.fonts.ready);
        await ui.page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}-${width}x${height}.png`) });
      }
      await ui.assert_clean();
      await ui.close();
    }
  });
});
