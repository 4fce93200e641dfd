// The launcher's one window, in the shell's window vocabulary: every setting
// the shell's window-settings reader knows, each member initialised to the
// value that reader gives a missing key. `build_main_window_config` moves the
// seven settings the launcher chooses away from those defaults.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantmoor::config {

// The label of the launcher's one window, the only one granted shell commands.
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view MAIN_WINDOW_PAGE = "index.html";

struct WindowColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
  bool operator==(const WindowColor&) const = default;
};

// Opaque dark grey, #101010.
inline constexpr WindowColor WINDOW_BACKGROUND_COLOR{16, 16, 16, 255};

struct WindowPosition {
  double x = 0;
  double y = 0;
  bool operator==(const WindowPosition&) const = default;
};

struct WindowMargin {
  double width = 0;
  double height = 0;
  bool operator==(const WindowMargin&) const = default;
};

// "preventOverflow": a flag, or a margin to keep from the screen's edges.
using PreventOverflow = std::variant<bool, WindowMargin>;

enum class WindowTheme { kLight, kDark };
enum class TitleBarStyle { kVisible, kTransparent, kOverlay };
enum class BackgroundThrottling { kDisabled, kSuspend, kThrottle };
enum class ScrollBarStyle { kDefault, kFluentOverlay };

// "windowEffects": the platform's window material effects.
struct WindowEffects {
  std::string effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<WindowColor> color;
  std::optional<std::string> material;
  bool operator==(const WindowEffects&) const = default;
};

// Sizes and positions are logical pixels.
struct MainWindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";  // a path within the embedded assets
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;  // the shell's placeholder title unless set
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  bool no_redirection_bitmap = false;
  std::optional<WindowTheme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::kVisible;
  std::optional<WindowPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<WindowColor> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::kDefault;
  bool limit_navigations_to_app_bound_domains = false;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;

  bool operator==(const MainWindowConfig&) const = default;
};

// The main window: 1280 by 820, at least 980 by 680, centred, titled with the
// product name, on an opaque dark grey background; all else at its default.
MainWindowConfig build_main_window_config();

}  // namespace vantmoor::config
