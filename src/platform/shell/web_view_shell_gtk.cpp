// The shell on Linux: GTK 3 window, WebKitGTK web view, the page served from
// memory through the "vantmoor" URI scheme, and the bridge over a
// script-message handler that answers the page's promise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/environment.h"
#include "platform/gpu_render_node.h"
#include "platform/startup_timeline.h"
#include "platform/web_view_shell.h"

namespace vantmoor::platform {

namespace {

constexpr const char* kScheme = "vantmoor";
constexpr const char* kHost = "app";
constexpr const char* kMessageHandler = "vantmoor";

// Defines window.vantmoor.invoke before any script of the page runs. The
// native side answers every message with {"ok":true,"value":…} or
// {"ok":false,"error":…} so that a rejection keeps its exact JSON value.
constexpr const char* kBridgeScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantmoor;
  if (!handler) return;
  const invoke = (command, args) => {
    const message = JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
    return handler.postMessage(message).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  };
  Object.defineProperty(window, "vantmoor", {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
})();)JS";

struct ShellState {
  WebViewShellOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Only one shell runs per process; the pointer lives while the loop runs.
ShellState* g_shell = nullptr;

bool is_own_uri(const char* uri) {
  if (uri == nullptr)
    return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr)
    return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  bool own = scheme != nullptr && host != nullptr && g_ascii_strcasecmp(scheme, kScheme) == 0 &&
             g_ascii_strcasecmp(host, kHost) == 0;
  g_uri_unref(parsed);
  return own;
}

std::string start_uri(const std::string& path) {
  return std::string(kScheme) + "://" + kHost + (path.empty() || path[0] != '/' ? "/" : "") + path;
}

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<ServedAsset> asset;
  if (g_shell != nullptr && is_own_uri(uri)) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    asset = g_shell->options.serve_asset(path != nullptr ? path : "");
  }
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto size = static_cast<gint64>(asset->bytes.size());
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", asset->content_type.c_str());
  if (!asset->content_security_policy.empty())
    soup_message_headers_replace(headers, "Content-Security-Policy",
                                 asset->content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The reply of one message, kept alive until a worker's answer comes back.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const CommandOutcome& outcome) {
    std::string envelope =
        outcome.resolved ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
    envelope += outcome.json;
    envelope += "}";
    JSCValue* value = jsc_value_new_string(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// The page's message is the JSON text {"command":…,"args":…} that the bridge
// wrote; it is read in the message's own script context, and the arguments
// go on as JSON text.
bool split_message(JSCContext* context, const std::string& text, std::string& command,
                   std::string& args) {
  JSCValue* parsed = jsc_value_new_from_json(context, text.c_str());
  bool ok = false;
  if (parsed != nullptr && jsc_value_is_object(parsed)) {
    JSCValue* name = jsc_value_object_get_property(parsed, "command");
    JSCValue* arguments = jsc_value_object_get_property(parsed, "args");
    if (name != nullptr && jsc_value_is_string(name) && arguments != nullptr) {
      char* name_text = jsc_value_to_string(name);
      char* args_text = jsc_value_to_json(arguments, 0);
      if (name_text != nullptr) {
        command = name_text;
        args = args_text != nullptr ? args_text : "null";
        ok = true;
      }
      g_free(name_text);
      g_free(args_text);
    }
    if (name != nullptr)
      g_object_unref(name);
    if (arguments != nullptr)
      g_object_unref(arguments);
  }
  if (parsed != nullptr)
    g_object_unref(parsed);
  return ok;
}

// Hands the reply to whichever thread answers, exactly once, and makes sure
// the toolkit objects are used and released on the main thread only; a
// request dropped unanswered still gets an answer.
class ReplySlot {
 public:
  explicit ReplySlot(std::unique_ptr<PendingReply> pending) : pending_(std::move(pending)) {}
  ~ReplySlot() { send(CommandOutcome::reject_text("the command ended without an answer")); }
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  void send(CommandOutcome outcome) {
    std::unique_ptr<PendingReply> pending;
    {
      std::lock_guard lock(mutex_);
      pending = std::move(pending_);
    }
    if (!pending)
      return;
    std::shared_ptr<PendingReply> shared(std::move(pending));
    post_to_main_thread([shared, outcome = std::move(outcome)] { shared->answer(outcome); });
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<PendingReply> pending_;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* context = jsc_value_get_context(value);
  auto pending = std::make_unique<PendingReply>(reply, context);
  std::string command;
  std::string args;
  std::string text;
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw != nullptr ? raw : "";
    g_free(raw);
  }
  if (g_shell == nullptr || !split_message(context, text, command, args)) {
    pending->answer(CommandOutcome::reject_text("invalid bridge message"));
    return TRUE;
  }
  // The page shown now decides, not the message's sender, which the bridge
  // cannot vouch for.
  const bool own_page = is_own_uri(webkit_web_view_get_uri(g_shell->view));
  auto slot = std::make_shared<ReplySlot>(std::move(pending));
  CommandReply answer = [slot](CommandOutcome outcome) { slot->send(std::move(outcome)); };
  g_shell->options.on_request(
      PageRequest{std::move(command), std::move(args), std::move(answer), own_page});
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // The empty document is harmless and is where a foreign page is tried in tests.
    if (!is_own_uri(uri) && g_strcmp0(uri, "about:blank") != 0) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

#ifdef VANTMOOR_TESTING
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED)
    mark_startup_step("page committed");
  else if (event == WEBKIT_LOAD_FINISHED)
    mark_startup_step("page loaded");
}
#endif

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) {
  return g_shell != nullptr ? g_shell->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  if (g_shell != nullptr)
    webkit_application_info_set_name(info, g_shell->options.window.title.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}

gboolean run_posted(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

void set_icon(GtkWindow* window, const ShellIcon& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != std::size_t{4} * icon.width * icon.height)
    return;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

// The window itself is painted in the page's background colour, not the
// theme's, so that no frame between its mapping and the web view's first
// paint shows a light window. Set before the window is realized, the colour
// also becomes the X window's own background, which the server fills in the
// moment the window maps.
void paint_window_background(GtkWidget* window, const GdkRGBA& colour) {
  char* colour_text = gdk_rgba_to_string(&colour);
  char* css =
      g_strdup_printf("window { background-color: %s; background-image: none; }", colour_text);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  g_free(css);
  g_free(colour_text);
}

// Without a GPU, OpenGL is Mesa's software rasterizer, and WebKit's GPU tile
// painter compiles a shader on the CPU for each kind of drawing before the
// first frame (about 300 ms for the library under Xvfb). Painting tiles with
// the CPU instead keeps the compositor as it is. WebKit reads this in the web
// process; a value the user set wins. Called before the toolkit starts its
// threads.
void paint_tiles_on_cpu_without_gpu() {
  if (!gpu_render_node_available())
    set_for_web_view_processes("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
}

}  // namespace

void post_to_main_thread(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)),
                  delete_posted);
}

std::optional<ShellRunError> run_web_view_shell(WebViewShellOptions options) {
  paint_tiles_on_cpu_without_gpu();
  if (!gtk_init_check(nullptr, nullptr))
    return ShellRunError{ShellRunError::Kind::kBuild, "cannot open the display"};
  mark_startup_step("toolkit initialised");

  ShellState shell{std::move(options)};
  g_shell = &shell;

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, serve_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (shell.options.allow_automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* bridge =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  g_signal_connect(content, "script-message-with-reply-received::vantmoor",
                   G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         nullptr);

  shell.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
      "is-controlled-by-automation", shell.options.allow_automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(shell.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  const ShellWindowSettings& w = shell.options.window;
  GdkRGBA background{w.background[0] / 255.0, w.background[1] / 255.0, w.background[2] / 255.0,
                     w.background[3] / 255.0};
  webkit_web_view_set_background_color(shell.view, &background);
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(shell.view, "create", G_CALLBACK(on_create), nullptr);
#ifdef VANTMOOR_TESTING
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
#endif

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(shell.window);
  paint_window_background(shell.window, background);
  gtk_window_set_title(window, w.title.c_str());
  gtk_window_set_default_size(window, w.width, w.height);
  GdkGeometry limits{};
  limits.min_width = w.min_width;
  limits.min_height = w.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (w.centred)
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (shell.options.icon)
    set_icon(window, *shell.options.icon);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
  mark_startup_step("window created");

  // The page's process starts only after a successful setup step: a failing
  // start leaves nothing running that could still write to standard error.
  if (shell.options.setup) {
    Result<void> setup = shell.options.setup();
    if (!setup) {
      gtk_widget_destroy(shell.window);
      g_shell = nullptr;
      return ShellRunError{ShellRunError::Kind::kSetup, setup.error()};
    }
  }

  g_signal_connect(shell.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // WebKit starts the page's process as the load is asked for; it starts up
  // while the window is realized and mapped.
  webkit_web_view_load_uri(shell.view, start_uri(shell.options.start_path).c_str());
  mark_startup_step("page requested");
  gtk_widget_show_all(shell.window);
  mark_startup_step("window shown");
  gtk_main();
  g_shell = nullptr;
  return std::nullopt;
}

}  // namespace vantmoor::platform
