// The desktop shell: one native window with one web view that shows the
// embedded page, an event loop on the main thread, and the bridge from the
// page's script to the native commands.
//
// Nothing here names the toolkit: the Linux build implements it with GTK 3
// and WebKitGTK (web_view_shell_gtk.cpp, its own library), and the layers
// above see only these types.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantmoor::platform {

struct ShellWindowSettings {
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centred = true;
  // Opaque background shown before the page paints, red/green/blue/alpha.
  std::uint8_t background[4] = {0, 0, 0, 255};
};

// 8-bit RGBA pixels, rows top to bottom without gaps.
struct ShellIcon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One embedded file as the shell serves it to the page.
struct ServedAsset {
  std::string bytes;
  std::string content_type;
  // Sent as the Content-Security-Policy header when not empty.
  std::string content_security_policy;
};

// The answer to one page request: resolved with a JSON text, or rejected with
// a JSON value (a string for every rejection the launcher makes).
struct CommandOutcome {
  bool resolved = false;
  std::string json;

  static CommandOutcome resolve(std::string json_text) { return {true, std::move(json_text)}; }
  static CommandOutcome reject_text(std::string_view message);
};

// Called once per request, from any thread; the shell answers the page on its
// main thread. A reply that is never called leaves the page's call pending.
using CommandReply = std::function<void(CommandOutcome)>;

// One call of window.vantmoor.invoke(command, args): args is the JSON text the
// page sent ("{}" for none).
struct PageRequest {
  std::string command;
  std::string args_json;
  CommandReply reply;
  // Whether the web view shows the application's own page; requests of any
  // other page are for the command authority to refuse.
  bool from_own_page = false;
};

struct WebViewShellOptions {
  ShellWindowSettings window;
  std::optional<ShellIcon> icon;
  // The path of the page the window opens, e.g. "/index.html".
  std::string start_path;
  // Serves a request path of the application's own origin ("/", "/x.js");
  // none means not found.
  std::function<std::optional<ServedAsset>(std::string_view path)> serve_asset;
  // Runs once on the main thread after the window exists and before any page
  // request is handled; a failure ends the run with that text.
  std::function<Result<void>()> setup;
  // Every request of a page, on the main thread; it must not block.
  std::function<void(PageRequest)> on_request;
  // Lets a WebDriver session drive the window; only test builds set it.
  bool allow_automation = false;
};

// Builds the window and runs the event loop until the window closes.
// Failure: the shell could not be built (no display, no web view), or the
// setup step failed; the text says which.
struct ShellRunError {
  enum class Kind { kBuild, kSetup } kind;
  std::string message;
};
std::optional<ShellRunError> run_web_view_shell(WebViewShellOptions options);

// Queues `task` to run on the shell's main thread; callable from any thread
// while the shell runs.
void post_to_main_thread(std::function<void()> task);

}  // namespace vantmoor::platform
