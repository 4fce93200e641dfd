// The launcher's whole interface: one module, no framework. The page state
// lives in the variables below; every change rebuilds the page from template
// text and re-binds its handlers.
//
// Bridge to the native side. Before this script runs, the shell injects one
// global object, window.vantmoor, with one method:
//   window.vantmoor.invoke(command, args) -> Promise
// `command` is a command name, `args` a plain object sent as JSON ({} when the
// command takes no arguments). The promise resolves with the decoded JSON
// answer (an object, or null) and rejects with the rejection's message string.
// The application version is the command "plugin:app|version" with {}, which
// resolves with the version text.

// Filled in by the build from the distribution host, so that these texts equal
// the native default feed addresses byte for byte.
const OFFICIAL_RELEASE_FEED = "https://@VANTMOOR_DISTRIBUTION_HOST@/distribution/{channel}/feed.json";
const OFFICIAL_LAUNCHER_FEED = "https://@VANTMOOR_DISTRIBUTION_HOST@/distribution/launcher/feed.json";

const POLL_INTERVAL_MS = 1500;
const APP_VERSION_COMMAND = "plugin:app|version";

// Page state.
let state = null;
let view = "library";
let busy_key = "";
let toast_text = "";
let toast_is_error = false;
let launcher_update = null;
let app_version = "";
let selected_game_id = "";
let pending_uninstall = null;
let pending_download = null;
let edited_settings = null;
let poll_in_flight = false;
// How many toasts have been shown, and how many of them the page on screen
// has announced: a toast shown again with the same text is still news.
let toast_count = 0;
let announced_toast_count = 0;
// Images that failed to load: hidden, and tried again after a pause.
const failed_images = new WeakSet();
// The image addresses that failed, by address: the pause before the next
// attempt, in polls, and the poll at which it ends. The pause doubles at each
// failure up to a minute, so a file the distribution lacks is not asked for at
// every poll.
const image_retries = new Map();
const IMAGE_RETRY_MAX_POLLS = 60000 / POLL_INTERVAL_MS;
let polls_done = 0;

const app = document.getElementById("app");

// ---- Bridge -----------------------------------------------------------------

// A rejection reaches the page as a message string; anything else thrown on the
// way (a missing bridge, a script error) is turned into text the same way.
function message_text(reason) {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

function invoke_command(command, args = {}) {
  const bridge = window.vantmoor;
  if (!bridge || typeof bridge.invoke !== "function") {
    return Promise.reject("The launcher bridge is not available.");
  }
  return Promise.resolve()
    .then(() => bridge.invoke(command, args))
    .catch((reason) => {
      throw message_text(reason);
    });
}

function get_app_version() {
  return invoke_command(APP_VERSION_COMMAND, {});
}

// ---- Text helpers ------------------------------------------------------------

const HTML_ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

function escape_html(value) {
  if (value === null || value === undefined) return "";
  return String(value).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

function format_size(bytes) {
  if (bytes >= 1048576) return `${(bytes / 1048576).toFixed(1)} MiB`;
  return `${Math.round(bytes / 1024)} KiB`;
}

function progress_percent(download) {
  if (!download.total) return 0;
  return Math.min(100, (download.received / download.total) * 100);
}

function disabled_when_busy() {
  return busy_key ? "disabled" : "";
}

function is_download_active() {
  const download = state && state.download;
  return Boolean(download) && !["complete", "cancelled", "failed"].includes(download.phase);
}

function capitalised(text) {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

// ---- Icons -------------------------------------------------------------------

const UI_ICONS = {
  library:
    '<rect x="3.5" y="3.5" width="7" height="7" rx="1.8"/><rect x="13.5" y="3.5" width="7" height="7" rx="1.8"/>' +
    '<rect x="3.5" y="13.5" width="7" height="7" rx="1.8"/><rect x="13.5" y="13.5" width="7" height="7" rx="1.8"/>',
  downloads: '<path d="M12 3.5v11"/><path d="m7.5 10 4.5 4.5 4.5-4.5"/><path d="M4 14.5v3.5a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-3.5"/>',
  settings:
    '<path d="M12 2.8l1.6 2.3 2.7-.6.6 2.7 2.4 1.5-1.2 2.5 1.2 2.5-2.4 1.5-.6 2.7-2.7-.6L12 21.2l-1.6-2.4-2.7.6-.6-2.7-2.4-1.5 1.2-2.5-1.2-2.5 2.4-1.5.6-2.7 2.7.6z"/>' +
    '<circle cx="12" cy="12" r="3.2"/>',
  arrow: '<path d="M4.5 12h15"/><path d="m13.5 6 6 6-6 6"/>',
  play: '<path d="M7.5 4.8v14.4a.6.6 0 0 0 .9.5l11.2-7.2a.6.6 0 0 0 0-1L8.4 4.3a.6.6 0 0 0-.9.5z"/>',
  refresh:
    '<path d="M19.5 8.5A8 8 0 0 0 5 7.2"/><path d="M19.8 3.8v4.7h-4.7"/>' +
    '<path d="M4.5 15.5A8 8 0 0 0 19 16.8"/><path d="M4.2 20.2v-4.7h4.7"/>',
  shield: '<path d="M12 3 4.8 5.8v5.6c0 4.6 3 8 7.2 9.6 4.2-1.6 7.2-5 7.2-9.6V5.8z"/><path d="m8.8 12 2.3 2.3 4.3-4.6"/>',
  disc: '<circle cx="12" cy="12" r="8.5"/><circle cx="12" cy="12" r="2.2"/>',
  network:
    '<circle cx="12" cy="5.5" r="2.3"/><circle cx="5.5" cy="18" r="2.3"/><circle cx="18.5" cy="18" r="2.3"/>' +
    '<path d="m10.9 7.5-4.3 8.4M13.1 7.5l4.3 8.4M7.8 18h8.4"/>',
  folder: '<path d="M3.5 7.5a2 2 0 0 1 2-2h4l2 2.2h7a2 2 0 0 1 2 2v7.8a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z"/>',
  check: '<path d="m5 12.5 4.5 4.5L19 7.5"/>',
  close: '<path d="M6 6l12 12M18 6 6 18"/>',
};

function icon_svg(name) {
  const shape = UI_ICONS[name] || UI_ICONS.arrow;
  return (
    '<svg class="icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.7" ' +
    `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${shape}</svg>`
  );
}

// ---- Views -------------------------------------------------------------------

function render_sidebar() {
  const entry = (name, label) => {
    const active = view === name ? " active" : "";
    const current = view === name ? ' aria-current="page"' : "";
    const dot = name === "downloads" && is_download_active() ? '<span class="nav-dot" aria-hidden="true"></span>' : "";
    return (
      `<button type="button" class="nav-entry${active}" data-view="${name}"${current}>` +
      `${icon_svg(name)}<span>${label}</span>${dot}</button>`
    );
  };
  const version = app_version ? `<small class="app-version">v${escape_html(app_version)}</small>` : "";
  return `<aside class="sidebar">
  <a class="brand" href="#library" data-view="library" aria-label="Vantmoor Games home">
    <img class="brand-icon" src="/vantmoor-icon.png" alt="" width="40" height="40">
    <span class="brand-words"><strong>VANTMOOR</strong> <span>GAMES</span></span>
  </a>
  <p class="nav-label">YOUR SPACE</p>
  <nav class="nav">${entry("library", "Library")}${entry("downloads", "Downloads")}${entry("settings", "Settings")}</nav>
  <div class="sidebar-foot">
    <div class="offline-note">${icon_svg("shield")}<div><strong>Play offline</strong><small>No account required.</small></div></div>
    <div class="product-line"><span>VANTMOOR GAMES</span>${version}</div>
  </div>
</aside>`;
}

function render_top_bar() {
  const channel = state ? state.settings.channel : "stable";
  const dot = channel === "experimental" ? "amber" : "green";
  return `<header class="top-bar">
  <p class="crumbs"><span>Your space</span><span class="crumb-sep">/</span><strong>${capitalised(view)}</strong></p>
  <button type="button" class="channel-pill" data-view="settings"><span class="dot ${dot}" aria-hidden="true"></span>${escape_html(channel)} channel</button>
</header>`;
}

function render_loading() {
  const failed = toast_is_error && toast_text;
  const heading = failed ? "Unable to open your library" : "Opening your library…";
  const line = failed ? escape_html(toast_text) : "Getting everything ready.";
  return `<section class="loading${failed ? " failed" : ""}">
  <span class="loading-icon">${icon_svg("refresh")}</span>
  <h1 id="view-heading" tabindex="-1">${heading}</h1>
  <p>${line}</p>
</section>`;
}

function render_toast() {
  if (!toast_text || !state) return "";
  const kind = toast_is_error ? "error" : "plain";
  const role = toast_is_error ? "alert" : "status";
  return `<div class="toast ${kind}" role="${role}">
  ${icon_svg(toast_is_error ? "shield" : "check")}
  <p class="toast-text">${escape_html(toast_text)}</p>
  <button type="button" id="dismiss-toast" class="toast-close" aria-label="Dismiss">${icon_svg("close")}</button>
</div>`;
}

function selected_game() {
  const games = state.games;
  let game = games.find((g) => g.id === selected_game_id);
  if (!game) {
    game = games[0];
    selected_game_id = game.id;
  }
  return game;
}

function render_library() {
  const games = state.games;
  const count = String(games.length).padStart(2, "0");
  const checking = busy_key === "check" ? "Checking…" : "Check for updates";
  let body;
  if (games.length > 0) {
    const current = selected_game();
    body = `<div class="library-grid">
  <div class="game-list">${games.map((g) => render_game_card(g, g.id === current.id)).join("")}</div>
  ${render_game_detail(current)}
</div>`;
  } else {
    body = `<div class="empty-state">${icon_svg("library")}<h3>New games and mods coming soon</h3><p>Approved releases will appear in your library here.</p></div>`;
  }
  return `<section class="hero">
  <div class="hero-copy">
    <p class="eyebrow">WELCOME TO THE FLOCK</p>
    <h1 id="view-heading" tabindex="-1">Good games.<br><span>Better company.</span></h1>
    <p>Download once. Play offline whenever you like.</p>
  </div>
  <div class="hero-art"><img src="/vantmoor-launcher-logo.png" alt="Vantmoor Games"></div>
  <div class="hero-strip"><span class="dot red" aria-hidden="true"></span>YOUR GAME LIBRARY</div>
</section>
<div class="section-head">
  <h2>Your library <span class="count">${count}</span></h2>
  <button type="button" id="check-updates" class="text-button" ${disabled_when_busy()}>${icon_svg("refresh")}<span>${checking}</span></button>
</div>
${body}
<footer class="library-foot">
  ${icon_svg("shield")}<p>Verified releases. Separate player data. A previous version to fall back on.</p>
  <button type="button" class="text-button" data-view="settings"><span>Setup &amp; settings</span>${icon_svg("arrow")}</button>
</footer>`;
}

function game_status_line(game) {
  if (game.status === "running") return "Running now";
  if (game.status === "update-available") return "Update available";
  if (game.installedVersion) return `Installed · v${escape_html(game.installedVersion)}`;
  if (game.availableVersion) return "Ready to download";
  return "Client package pending";
}

function render_game_card(game, selected) {
  const shot = game.listing && game.listing.screenshots.length > 0 ? game.listing.screenshots[0] : null;
  const image = shot
    ? `<img class="card-image" src="${escape_html(shot.url)}" alt="${escape_html(shot.alt)}" referrerpolicy="no-referrer">`
    : `<span class="card-image placeholder">${icon_svg("library")}</span>`;
  const installed = game.installedVersion ? " installed" : "";
  return `<button type="button" class="game-card${selected ? " selected" : ""}" data-game="${escape_html(game.id)}"${selected ? ' aria-current="true"' : ""}>
  <span class="card-media">${image}</span>
  <span class="card-body">
    <span class="card-title"><span class="status-dot${installed}" aria-hidden="true"></span><strong>${escape_html(game.title)}</strong></span>
    <span class="card-status">${game_status_line(game)}</span>
  </span>
</button>`;
}

function render_fact(label, value) {
  return `<div class="fact"><dt>${label}</dt><dd>${value}</dd></div>`;
}

function render_game_detail(game) {
  const listing = game.listing;
  const id = escape_html(game.id);
  const busy = disabled_when_busy();
  const running = game.status === "running";
  const installed = Boolean(game.installedVersion);

  const facts = [
    render_fact("Installed version", installed ? escape_html(game.installedVersion) : "Not installed"),
    render_fact("Available version", game.availableVersion ? escape_html(game.availableVersion) : "Offline"),
  ];
  if (game.archiveSize !== 0 && game.availableVersion) facts.push(render_fact("Download", format_size(game.archiveSize)));
  if (game.unpackedSize !== 0) {
    const after = installed && game.status === "update-available" ? " after update" : "";
    facts.push(render_fact(`Installed size${after}`, format_size(game.unpackedSize)));
  }

  const action = installed ? "play" : "install";
  let label = installed ? "Play" : "Install";
  if (running) label = "Game is running";
  else if (busy_key === game.id) label = "Working…";
  const primary_disabled = busy || (!game.availableVersion && !installed) || running ? "disabled" : "";

  let update = "";
  if (game.status === "update-available") {
    const note = game.updateSkipped
      ? '<p class="note">Automatic installation of this version is paused after rollback.</p>'
      : "";
    update = `<button type="button" class="button secondary full" data-action="update" data-game="${id}" ${busy}>Update to ${escape_html(game.availableVersion)}</button>${note}`;
  }
  const rollback = game.canRollback
    ? `<button type="button" class="button quiet full" data-action="rollback" data-game="${id}" ${busy}>Restore previous version</button>`
    : "";
  const requirements =
    listing && listing.requirements ? `<p class="requirements">${escape_html(listing.requirements)}</p>` : "";
  const changelog = game.changelog
    ? `<details class="patch-notes"><summary>Patch notes</summary><p class="changelog">${escape_html(game.changelog)}</p></details>`
    : "";
  let screenshots = "";
  if (listing && listing.screenshots.length > 0) {
    const figures = listing.screenshots
      .map(
        (s) =>
          `<figure><img src="${escape_html(s.url)}" alt="${escape_html(s.alt)}" loading="lazy" referrerpolicy="no-referrer"><figcaption>${escape_html(s.alt)}</figcaption></figure>`,
      )
      .join("");
    screenshots = `<details class="screenshots"><summary>Gameplay screenshots (${listing.screenshots.length})</summary><div class="shots">${figures}</div></details>`;
  }

  return `<article class="game-detail">
  <p class="eyebrow">${listing && listing.earlyAccess ? "EARLY ACCESS · " : ""}SIGNED RELEASE</p>
  <h2 class="detail-title">${escape_html(game.title)}</h2>
  ${listing ? `<p class="description">${escape_html(listing.description)}</p>` : ""}
  <dl class="facts">${facts.join("")}</dl>
  <div class="detail-actions">
    <button type="button" class="button primary full" data-action="${action}" data-game="${id}" ${primary_disabled}>${icon_svg(installed ? "play" : "downloads")}<span>${label}</span></button>
    ${update}
    ${rollback}
  </div>
  ${render_manage_section(game)}
  ${requirements}
  ${changelog}
  ${screenshots}
</article>`;
}

function render_manage_section(game) {
  if (!game.installedVersion || !game.installedDigest) return "";
  const id = escape_html(game.id);
  const disabled = busy_key || game.status === "running" ? "disabled" : "";
  if (pending_uninstall && pending_uninstall.id === game.id && pending_uninstall.digest === game.installedDigest) {
    return `<div class="confirm-uninstall">
  <h3>Uninstall ${escape_html(game.title)}?</h3>
  <p>Remove every installed version on this PC. Your player data, saves and downloaded package cache will be kept.</p>
  <div class="confirm-buttons">
    <button type="button" id="keep-game" class="button secondary">Keep installed</button>
    <button type="button" class="button quiet" data-action="confirm-uninstall" data-game="${id}" ${disabled}>Confirm uninstall</button>
  </div>
</div>`;
  }
  const repair = game.localOnly
    ? ""
    : `<button type="button" class="button secondary" data-action="repair" data-game="${id}" ${disabled}>Repair files</button>`;
  return `<details class="manage"><summary>Manage installation</summary>
  <div class="manage-buttons">
    <button type="button" class="button secondary" data-action="verify" data-game="${id}" ${disabled}>Verify files</button>
    ${repair}
    <button type="button" class="button quiet" data-action="uninstall" data-game="${id}" ${disabled}>Uninstall game…</button>
  </div>
</details>`;
}

function render_downloads() {
  const download = state.download;
  let main;
  if (download) {
    const game = state.games.find((g) => g.id === download.gameId);
    const title = game ? game.title : download.gameId;
    const phase = download.phase === "cancelled" ? "Paused" : download.phase;
    const percent = progress_percent(download).toFixed(0);
    const ours = pending_download && pending_download.id === download.gameId;
    let button;
    if (download.phase === "downloading" && ours) {
      button = '<button type="button" id="cancel-download" class="button secondary">Pause download</button>';
    } else if (download.phase === "cancelled" && ours) {
      button = `<button type="button" class="button primary" data-action="${pending_download.action}" data-game="${escape_html(download.gameId)}" ${disabled_when_busy()}>Resume download</button>`;
    } else {
      button = `<button type="button" class="button secondary" data-view="library">${icon_svg("arrow")}<span>Back to library</span></button>`;
    }
    main = `<div class="card progress-card">
  <div class="progress-head">
    <span class="progress-icon">${icon_svg("downloads")}</span>
    <div class="progress-title"><h2>${escape_html(title)}</h2><p class="phase">${escape_html(phase)}</p></div>
    <strong class="percent">${percent}%</strong>
  </div>
  <div class="progress-bar" role="progressbar" aria-label="Download progress: ${escape_html(title)}" aria-valuemin="0" aria-valuemax="100" aria-valuenow="${percent}" aria-valuetext="${percent}%"><span style="width: ${percent}%"></span></div>
  <div class="progress-foot"><span class="bytes">${format_size(download.received)} / ${format_size(download.total)}</span>${button}</div>
  <p class="note">${escape_html(download.message)}</p>
</div>`;
  } else {
    main = `<div class="empty-state">${icon_svg("downloads")}<h2>Nothing in the queue</h2>
  <p>Install a game or check your library for an update.</p><p>Downloads and verification progress will appear here.</p>
  <button type="button" class="button secondary" data-view="library">${icon_svg("arrow")}<span>Back to library</span></button>
</div>`;
  }
  return `<section class="intro">
  <p class="eyebrow">KEEP THINGS MOVING</p>
  <h1 id="view-heading" tabindex="-1">Downloads</h1>
  <p>Your next session starts here.</p>
</section>
${main}
<div class="card info-card">${icon_svg("shield")}<div><h2>Your progress stays yours</h2><p>Game updates use a new version folder. Your profile and saves stay in their own persistent folder, with the previous game version kept for rollback.</p></div></div>`;
}

function has_official_feeds(settings) {
  return (
    settings.launcherUpdateEndpoint === OFFICIAL_LAUNCHER_FEED &&
    settings.releaseEndpoint === OFFICIAL_RELEASE_FEED &&
    settings.channel === "stable"
  );
}

function render_checkbox(name, label, note, checked) {
  return `<label class="check-row">
  <input type="checkbox" name="${name}"${checked ? " checked" : ""}>
  <span><strong>${label}</strong><small>${note}</small></span>
</label>`;
}

function render_settings() {
  const saved = state.settings;
  const shown = edited_settings || saved;
  const busy = disabled_when_busy();
  const restore = has_official_feeds(saved)
    ? ""
    : render_checkbox(
        "restoreFeeds",
        "Restore official Pellora release feeds",
        "Your saved settings use an older or custom feed. Restore the stable channel to use automatic launcher updates.",
        edited_settings !== null && has_official_feeds(edited_settings),
      );
  let launcher = "";
  if (launcher_update && launcher_update.available) {
    launcher = `<button type="button" id="launcher-install" class="button primary compact" ${busy}>Install v${escape_html(launcher_update.version)}</button>`;
  } else if (launcher_update) {
    launcher = '<p class="note">You’re using the latest approved launcher.</p>';
  }
  const notes =
    launcher_update && launcher_update.available && launcher_update.notes
      ? `<p class="note launcher-notes">${escape_html(launcher_update.notes)}</p>`
      : "";
  return `<section class="intro">
  <p class="eyebrow">MAKE YOURSELF AT HOME</p>
  <h1 id="view-heading" tabindex="-1">Settings</h1>
  <p>Play offline after installation. No account is required.</p>
</section>
<form id="settings-form" class="settings-form">
  <section class="card settings-section">
    <h2>Releases &amp; updates</h2>
    <p>Only signed releases are accepted. Updates wait for running games to close.</p>
    ${render_checkbox(
      "autoUpdate",
      "Automatically install game updates",
      "Checks installed games at startup. You can still install updates manually from the library.",
      shown.autoUpdate,
    )}
    ${render_checkbox(
      "autoUpdateLauncher",
      "Automatically update Vantmoor Games",
      "Installs verified launcher updates at startup. The launcher will restart.",
      shown.autoUpdateLauncher,
    )}
    ${restore}
    <div class="launcher-row">
      <button type="button" id="launcher-check" class="button secondary compact" ${busy}>Check launcher update</button>
      ${launcher}
    </div>
    ${notes}
  </section>
  <section class="card settings-section">
    <h2>Launcher data</h2>
    <p>Game packages and launcher preferences are stored here. Each game can keep its saves in a separate profile folder.</p>
    <div class="data-row">${icon_svg("folder")}<code class="data-root">${escape_html(state.dataRoot)}</code>
      <button type="button" id="open-data" class="text-button">Open folder</button></div>
  </section>
  <div class="save-bar">
    <p>Settings apply to this user account.</p>
    <button type="submit" id="save-settings" class="button primary compact" ${busy}>${icon_svg("check")}<span>Save settings</span></button>
  </div>
</form>`;
}

// ---- Rendering ---------------------------------------------------------------

function render_content() {
  if (!state) return render_loading();
  if (view === "downloads") return render_downloads();
  if (view === "settings") return render_settings();
  return render_library();
}

// ---- Focus across rebuilds -----------------------------------------------------
//
// Every render replaces the page, so the element that had the focus is gone
// afterwards. Where the focus goes then is decided here, in one place:
// 1. to the same control, when it is still there and can take the focus;
// 2. else to the control that takes its place (`focus_replacements`);
// 3. while neither can take it (the control is disabled by the busy gate, or
//    its replacement has not appeared yet), to a stand-in: a control the
//    replacement names, the heading of the control's own section, or the
//    view's heading. The stand-in hands the focus on as soon as the control or
//    its replacement can take it, unless the player has moved the focus
//    meanwhile.
// The focus never falls to the page body, and a control it moves to is
// scrolled clear of the top bar and the toast.

const VIEW_HEADING = "#view-heading";
const PROGRESS_ACTION = ".progress-foot button";
const DOWNLOADS_ENTRY = '.nav-entry[data-view="downloads"]';
const HEADINGS = "h1, h2, h3";
// Kept between a focused control and the top bar or the toast: room for the focus ring.
const FOCUS_RING_ROOM = 8;

let focus_stand_in = null;
let focus_waiting = [];
// The last control focused outside the toast: where Dismiss hands the focus back.
let focus_before_toast = "";
let shown_toast = "";

// Names a control so that the same control can be found after a rebuild: a
// game action by action and game, a game card by game, a view link by its
// class and view, a form control by its name, a heading by the parts that
// enclose it and its text, anything else by its id.
function focus_selector(element) {
  if (!element || !app.contains(element)) return "";
  const data = element.dataset || {};
  if (data.action && data.game !== undefined) {
    return `[data-action="${CSS.escape(data.action)}"][data-game="${CSS.escape(data.game)}"]`;
  }
  if (element.classList.contains("game-card") && data.game !== undefined) {
    return `.game-card[data-game="${CSS.escape(data.game)}"]`;
  }
  if (data.view) {
    const first_class = element.classList[0];
    return `${first_class ? `.${CSS.escape(first_class)}` : ""}[data-view="${CSS.escape(data.view)}"]`;
  }
  if (element.tagName === "SUMMARY" && element.parentElement?.className) {
    return `details.${CSS.escape(element.parentElement.classList[0])} > summary`;
  }
  if (element.id) return `#${CSS.escape(element.id)}`;
  if (element.name) return `[name="${CSS.escape(element.name)}"]`;
  if (element.matches(HEADINGS)) return heading_name(element);
  return "";
}

// A heading's name: the tags and classes of the elements from the page's root
// down to it, and its text. A heading of another view or of another section
// never has the same name, however many headings come before it.
function heading_name(heading) {
  const path = [];
  for (let part = heading; part && part !== app; part = part.parentElement) {
    path.unshift(part.tagName.toLowerCase() + [...part.classList].map((c) => `.${CSS.escape(c)}`).join(""));
  }
  return `heading:${JSON.stringify([path.join(" > "), heading.textContent])}`;
}

function find_control(selector) {
  if (!selector) return null;
  if (selector.startsWith("heading:")) {
    const [path, text] = JSON.parse(selector.slice(8));
    return [...app.querySelectorAll(`:scope > ${path}`)].find((heading) => heading.textContent === text) || null;
  }
  // The action of an earlier operation's card is no place for the focus of an
  // install or update that has not shown its own card yet.
  if (selector === PROGRESS_ACTION && shows_earlier_download()) return null;
  return app.querySelector(selector);
}

// Whether the Downloads card still shows the record of an earlier operation
// while an install or update waits for its own first progress.
function shows_earlier_download() {
  return Boolean(
    state && pending_download && pending_download.earlier !== undefined &&
      JSON.stringify(state.download ?? null) === pending_download.earlier,
  );
}

// The controls that take the place of `element` once it is gone (best first),
// and the stand-ins that hold the focus until one of them appears.
function focus_replacements(element) {
  const data = element.dataset || {};
  if (data.view) return { goals: [VIEW_HEADING], stand_ins: [] };
  const download_started = (data.action === "install" || data.action === "update") && busy_key === data.game;
  if (download_started || element.closest(".progress-foot")) {
    return { goals: [PROGRESS_ACTION], stand_ins: [DOWNLOADS_ENTRY] };
  }
  if (data.action === "uninstall") return { goals: ["#keep-game"], stand_ins: [] };
  if (data.action === "confirm-uninstall" || element.id === "keep-game") {
    const id = data.game !== undefined ? data.game : selected_game_id;
    return { goals: [`.game-card[data-game="${CSS.escape(id)}"]`], stand_ins: [] };
  }
  if (element.id === "dismiss-toast") return { goals: [focus_before_toast], stand_ins: [] };
  return { goals: [], stand_ins: [] };
}

// The heading of the section `element` stands in: the last heading before it
// within the nearest enclosing part that has one.
function section_heading(element) {
  for (let part = element && element.parentElement; part && part !== app; part = part.parentElement) {
    const before = [...part.querySelectorAll(HEADINGS)].filter(
      (heading) => heading.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING,
    );
    if (before.length > 0) return focus_selector(before[before.length - 1]);
  }
  return "";
}

function take_focus(control) {
  if (!control || control.disabled) return false;
  if (control.matches(HEADINGS) && !control.hasAttribute("tabindex")) control.tabIndex = -1;
  control.focus({ preventScroll: true });
  return document.activeElement === control;
}

// Scrolls the least that puts `element` below the top bar and above the toast
// and the save bar. Controls of the fixed and sticky parts stay where they are.
function reveal(element) {
  if (element.closest(".sidebar, .top-bar, .toast, .save-bar")) return;
  const bar = app.querySelector(".top-bar");
  const top = (bar ? bar.getBoundingClientRect().bottom : 0) + FOCUS_RING_ROOM;
  const covers = [...app.querySelectorAll(".toast, .save-bar")].map((part) => part.getBoundingClientRect().top);
  const bottom = Math.min(window.innerHeight, ...covers) - FOCUS_RING_ROOM;
  const box = element.getBoundingClientRect();
  if (box.top < top) window.scrollBy(0, box.top - top);
  else if (box.bottom > bottom) window.scrollBy(0, Math.min(box.bottom - bottom, box.top - top));
}

// What the focus was on before a rebuild, and where it should go after it.
function focus_plan() {
  const focused = document.activeElement;
  if (!focused || !app.contains(focused)) return null;
  if (focused === focus_stand_in) {
    return { before: focus_selector(focused), goals: focus_waiting, stand_ins: [focus_selector(focused)], caret: null };
  }
  let caret = null;
  if (focused.tagName === "INPUT" && focused.type !== "number") {
    try {
      caret = [focused.selectionStart, focused.selectionEnd];
    } catch {
      caret = null;
    }
  }
  const before = focus_selector(focused);
  const replacements = focus_replacements(focused);
  return { before, goals: [before, ...replacements.goals], stand_ins: replacements.stand_ins, caret };
}

function place_focus(plan, toast_changed) {
  focus_stand_in = null;
  focus_waiting = [];
  if (!plan) return;
  const goals = plan.goals.filter(Boolean);
  // A goal that is there but disabled gets the focus back once enabled: the
  // goals after it only stand in meanwhile.
  let waiting = -1;
  for (const [index, selector] of goals.entries()) {
    const control = find_control(selector);
    if (!control) continue;
    if (control.disabled) {
      waiting = index;
      break;
    }
    if (take_focus(control)) {
      if (selector === plan.before && plan.caret && plan.caret[0] !== null) {
        try {
          control.setSelectionRange(plan.caret[0], plan.caret[1]);
        } catch {
          // Check boxes have no caret.
        }
      }
      if (selector !== plan.before || toast_changed) reveal(control);
      return;
    }
  }
  const stand_ins = [...plan.stand_ins, VIEW_HEADING];
  if (waiting >= 0) stand_ins.unshift(...goals.slice(waiting + 1), section_heading(find_control(goals[waiting])));
  for (const selector of stand_ins) {
    const control = find_control(selector);
    if (take_focus(control)) {
      focus_stand_in = control;
      focus_waiting = goals;
      if (selector !== plan.before || toast_changed) reveal(control);
      return;
    }
  }
}

// What the toast and the save bar cover at the bottom of the window is kept out
// of the way of scrolling and of the focus, and the save bar stays above the
// toast: --toast-space is the toast's height with its margin, --bottom-cover
// that and the save bar's height.
function fit_to_covers() {
  const toast = app.querySelector(".toast");
  const save_bar = app.querySelector(".save-bar");
  const toast_space = toast ? Math.max(0, window.innerHeight - toast.getBoundingClientRect().top) + FOCUS_RING_ROOM : 0;
  const bottom_cover = toast_space + (save_bar ? save_bar.offsetHeight + FOCUS_RING_ROOM : 0);
  const style = document.documentElement.style;
  style.setProperty("--toast-space", `${Math.ceil(toast_space)}px`);
  style.setProperty("--bottom-cover", `${Math.ceil(bottom_cover)}px`);
}

// The markup on screen. The poll asks for a render on every change of the
// state, also one the view does not show (a download's bytes while the
// library is in view): the same page is not built again, so the web process
// builds nothing new for it, and what the player changed on it (an open
// section, the focus) stays as it is.
// The page and the toast are built apart: the toast is a live region, and a
// screen reader speaks it again whenever it is put in anew, so a rebuild of
// the page around it (a download's progress at every poll) leaves it as it is.
let shown_markup = "";
let shown_toast_markup = "";

function render_app() {
  const markup = `<div class="shell">${render_sidebar()}<main class="main">${render_top_bar()}<div class="content view-${view}">${render_content()}</div></main></div>`;
  const toast_markup = render_toast();
  const toast_is_news = announced_toast_count !== toast_count;
  announced_toast_count = toast_count;
  if (markup === shown_markup && toast_markup === shown_toast_markup) {
    if (toast_is_news) announce_toast_again();
    return;
  }

  // A rebuild would close every expandable section and drop the focus: keep both.
  const open_sections = [...app.querySelectorAll("details[open]")].map((d) => d.className);
  const plan = focus_plan();

  if (markup !== shown_markup) {
    shown_markup = markup;
    app.querySelector(":scope > .shell")?.remove();
    app.insertAdjacentHTML("afterbegin", markup);
    // For start-up measurements: when the first state was on screen.
    if (state && performance.getEntriesByName("first-state-render").length === 0) {
      performance.mark("first-state-render");
    }
    bind_handlers();
    for (const details of app.querySelectorAll("details")) {
      if (open_sections.includes(details.className)) details.open = true;
    }
  }
  if (toast_markup !== shown_toast_markup) {
    shown_toast_markup = toast_markup;
    app.querySelector(":scope > .toast")?.remove();
    app.insertAdjacentHTML("beforeend", toast_markup);
    on("dismiss-toast", "click", () => {
      toast_text = "";
      render_app();
    });
  } else if (toast_is_news) {
    announce_toast_again();
  }
  fit_to_covers();
  const toast = app.querySelector(".toast") ? `${toast_is_error}:${toast_text}` : "";
  const toast_changed = toast !== shown_toast;
  shown_toast = toast;
  place_focus(plan, toast_changed);
}

// The toast is a live region: a screen reader speaks what is added to it. The
// same toast shown again leaves the page as it is, so its text goes in again as
// a new element, and the second error is announced like the first.
function announce_toast_again() {
  const text = app.querySelector(".toast .toast-text");
  if (text) text.replaceWith(text.cloneNode(true));
}

function set_toast(text, is_error) {
  toast_text = text;
  toast_is_error = is_error;
  toast_count += 1;
}

function show_toast(text, is_error = false) {
  set_toast(text, is_error);
  render_app();
}

async function refresh_state() {
  state = await invoke_command("get_state", {});
}

// ---- Actions -----------------------------------------------------------------

// The busy gate: one action at a time; a second one is refused silently.
async function run_action(key, action) {
  if (busy_key) return false;
  busy_key = key;
  render_app();
  let succeeded = true;
  try {
    await action();
  } catch (reason) {
    succeeded = false;
    try {
      await refresh_state();
    } catch {
      // The old state stays.
    }
    const paused =
      state && state.download && state.download.phase === "cancelled" && pending_download && pending_download.id === key;
    set_toast(message_text(reason), !paused);
  }
  busy_key = "";
  render_app();
  return succeeded;
}

function find_game(id) {
  return state ? state.games.find((g) => g.id === id) : undefined;
}

async function install_or_update(id, action) {
  // Until the install writes its first progress, the Downloads card shows the
  // record an earlier operation left (`earlier`, as text).
  const pending = { id, action, earlier: JSON.stringify(state.download ?? null) };
  pending_download = pending;
  view = "downloads";
  render_app();
  try {
    state = await invoke_command("install_game", { gameId: id });
  } finally {
    // Once the install has answered, the state is its own.
    delete pending.earlier;
  }
  pending_download = null;
}

const GAME_ACTIONS = {
  async install(game) {
    await install_or_update(game.id, "install");
    show_toast("Installation complete. Your game is ready.");
  },
  async update(game) {
    await install_or_update(game.id, "update");
    show_toast("Installation complete. Your game is ready.");
  },
  async verify(game) {
    await invoke_command("verify_game", { gameId: game.id });
    show_toast("Verified every installed file against the signed inventory.");
  },
  async repair(game) {
    pending_download = null;
    state = await invoke_command("repair_game", { gameId: game.id });
    show_toast("Installed files verified. Your saves were preserved.");
  },
  async uninstall(game) {
    if (game.installedDigest) pending_uninstall = { id: game.id, digest: game.installedDigest };
  },
  async "confirm-uninstall"(game) {
    if (!pending_uninstall || pending_uninstall.id !== game.id || !pending_uninstall.digest) return;
    state = await invoke_command("uninstall_game", { gameId: game.id, confirmedDigest: pending_uninstall.digest });
    pending_uninstall = null;
    show_toast("Game uninstalled. Saves and player data were preserved.");
  },
  async play(game) {
    state = await invoke_command("launch_game", { gameId: game.id });
    show_toast("Game launched. Have a good session.");
  },
  async rollback(game) {
    state = await invoke_command("rollback_game", { gameId: game.id });
    show_toast("Previous version restored. Your player data was preserved.");
  },
};

function run_game_action(name, id) {
  const action = GAME_ACTIONS[name];
  if (!action) return;
  run_action(id, async () => {
    const game = find_game(id);
    if (game) await action(game);
  });
}

function check_library() {
  return run_action("check", async () => {
    state = await invoke_command("check_updates", {});
    show_toast("Library checked. Only verified releases are shown.");
  });
}

async function start_launcher_install() {
  const offer = launcher_update;
  if (!offer || !offer.available || !offer.version || !offer.digest) return;
  show_toast("Downloading and verifying the launcher update. Vantmoor Games will restart.");
  await invoke_command("install_launcher_update", { expectedVersion: offer.version, expectedDigest: offer.digest });
}

async function pause_download() {
  try {
    await invoke_command("cancel_download", {});
    show_toast("Pausing download. Received bytes are kept for the next attempt.");
  } catch (reason) {
    show_toast(message_text(reason), true);
  }
}

async function open_data_folder() {
  try {
    await invoke_command("open_data_folder", {});
  } catch (reason) {
    show_toast(message_text(reason), true);
  }
}

function build_edited_settings(form) {
  const settings = { ...state.settings };
  settings.autoUpdate = form.elements.autoUpdate.checked;
  settings.autoUpdateLauncher = form.elements.autoUpdateLauncher.checked;
  const restore = form.elements.restoreFeeds;
  if (restore && restore.checked) {
    settings.releaseEndpoint = OFFICIAL_RELEASE_FEED;
    settings.launcherUpdateEndpoint = OFFICIAL_LAUNCHER_FEED;
    settings.channel = "stable";
  }
  return settings;
}

function save_settings(form) {
  const settings = build_edited_settings(form);
  edited_settings = settings;
  return run_action("settings", async () => {
    state = await invoke_command("save_settings", { settings });
    launcher_update = null;
    edited_settings = null;
    show_toast("Settings saved.");
  });
}

function on(id, event, handler) {
  const element = document.getElementById(id);
  if (element) element.addEventListener(event, handler);
}

// An image that fails to load is hidden; one that loads is shown.
function watch_image(image) {
  image.addEventListener("error", () => {
    image.hidden = true;
    failed_images.add(image);
    image_failed(image.src);
  });
  image.addEventListener("load", () => {
    image.hidden = false;
    image_retries.delete(image.src);
  });
}

// One attempt fails once, however many images show the address (a card and
// its screenshot): a failure before the pause has ended is the same attempt.
function image_failed(url) {
  const retry = image_retries.get(url);
  if (retry && retry.due > polls_done) return;
  const pause = retry ? Math.min(retry.pause * 2, IMAGE_RETRY_MAX_POLLS) : 1;
  image_retries.set(url, { pause, due: polls_done + pause });
}

// A screenshot the distribution could not serve is asked for again once its
// pause has ended, as a fresh element (a new load in every engine) that stays
// hidden until its file has loaded, so it appears without the page being
// rebuilt. It loads at once: a hidden lazy image would wait for ever.
function retry_failed_images() {
  polls_done += 1;
  for (const image of app.querySelectorAll("img")) {
    if (!failed_images.has(image)) continue;
    const retry = image_retries.get(image.src);
    if (retry && retry.due > polls_done) continue;
    const fresh = image.cloneNode(false);
    fresh.loading = "eager";
    watch_image(fresh);
    image.replaceWith(fresh);
  }
}

function bind_handlers() {
  for (const element of app.querySelectorAll("[data-view]")) {
    element.addEventListener("click", (event) => {
      event.preventDefault();
      view = element.dataset.view;
      render_app();
      window.scrollTo(0, 0);
    });
  }
  for (const card of app.querySelectorAll(".game-card[data-game]")) {
    card.addEventListener("click", () => {
      pending_uninstall = null;
      selected_game_id = card.dataset.game;
      render_app();
    });
  }
  for (const button of app.querySelectorAll("[data-action][data-game]")) {
    button.addEventListener("click", () => run_game_action(button.dataset.action, button.dataset.game));
  }
  for (const image of app.querySelectorAll("img")) watch_image(image);
  on("check-updates", "click", () => check_library());
  on("cancel-download", "click", () => pause_download());
  on("open-data", "click", () => open_data_folder());
  on("keep-game", "click", () => {
    pending_uninstall = null;
    render_app();
  });
  on("launcher-check", "click", () =>
    run_action("launcher", async () => {
      launcher_update = await invoke_command("check_launcher_update", {});
    }),
  );
  on("launcher-install", "click", () => run_action("launcher", start_launcher_install));
  const form = document.getElementById("settings-form");
  if (form) {
    form.addEventListener("input", () => {
      edited_settings = build_edited_settings(form);
    });
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      save_settings(form);
    });
  }
}

// ---- Start-up and polling ----------------------------------------------------

async function poll_state() {
  // A slow answer must not pile up calls: skip ticks until it arrives.
  if (!state || poll_in_flight) return;
  poll_in_flight = true;
  try {
    const before = JSON.stringify(state);
    await refresh_state();
    if (view !== "settings" && JSON.stringify(state) !== before) render_app();
    retry_failed_images();
  } catch {
    // The old state stays.
  } finally {
    poll_in_flight = false;
  }
}

function launcher_update_allowed() {
  const settings = state.settings;
  return (
    settings.autoUpdateLauncher === true &&
    settings.launcherUpdateEndpoint === OFFICIAL_LAUNCHER_FEED &&
    !state.games.some((g) => g.status === "running")
  );
}

async function run_automatic_updates() {
  const candidates = state.games.filter((g) => g.status === "update-available" && !g.updateSkipped);
  for (const game of candidates) {
    const id = game.id;
    const updated = await run_action(id, () => install_or_update(id, "update"));
    if (!updated) return;
  }
}

async function run_startup() {
  // Both questions leave before the loading screen is first laid out, which
  // takes a while in a new web process: the native side answers meanwhile,
  // and the answers are handled after that render. The bridge is called one
  // microtask later (invoke_command), hence the one turn of waiting.
  const version = get_app_version();
  const first_state = invoke_command("get_state", {});
  await Promise.resolve();
  render_app();
  version
    .then((answer) => {
      app_version = answer;
      render_app();
    })
    .catch(() => {});
  try {
    state = await first_state;
    render_app();

    if (launcher_update_allowed()) {
      await run_action("launcher", async () => {
        try {
          launcher_update = await invoke_command("check_launcher_update", {});
        } catch {
          return;
        }
        if (launcher_update && launcher_update.available) await start_launcher_install();
      });
    }

    if (state.settings.releaseEndpoint !== "") {
      const checked = await run_action("check", async () => {
        state = await invoke_command("check_updates", {});
      });
      if (checked && state.settings.autoUpdate === true) await run_automatic_updates();
    }
  } catch (reason) {
    show_toast(message_text(reason), true);
  }
}

// The key of a key press as the page reads it. WebKitGTK reports some presses
// (Shift+Tab among them) with the key "Unidentified"; their code still names
// the key.
function key_name(event) {
  return event.key === "Unidentified" ? event.code : event.key;
}

app.addEventListener("focusin", (event) => {
  if (!event.target.closest(".toast")) focus_before_toast = focus_selector(event.target);
});
window.addEventListener("resize", fit_to_covers);
// Whether the player last used a pointer or Tab (the style sheet's top padding).
document.addEventListener("pointerdown", () => document.documentElement.classList.add("pointer-input"), true);
document.addEventListener(
  "keydown",
  (event) => {
    if (key_name(event) === "Tab") document.documentElement.classList.remove("pointer-input");
  },
  true,
);
setInterval(poll_state, POLL_INTERVAL_MS);
run_startup();
