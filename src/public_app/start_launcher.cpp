/*
 * Brings the launcher up in a fixed order: configuration, shell, launcher state, then the window
 * loop, which holds the calling thread until it ends. The authority and updater context are in the
 * state before the loop starts, while the engine is added by the setup hook that runs inside it.
 * Both callbacks share the state through one pointer. A failed step goes to fail_startup, which
 * does not return, so later steps can use earlier results unchecked.
 */
#include "public_app/start_launcher.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "config/product_identity.h"
#include "config/shell_context.h"
#include "platform/current_process.h"
#include "platform/environment.h"
#include "platform/self_update_install.h"
#include "platform/startup_timeline.h"
#include "platform/thread_with_stack.h"
#include "platform/web_view_shell.h"
#include "public_app/launcher_shell.h"
#include "public_app/route_command.h"
#include "public_app/setup_launcher_state.h"
#include "public_app/test_overrides.h"

namespace vantmoor::app {

namespace {

// _Exit runs no static destructors or atexit handlers, so other threads cannot meet half-destroyed
// objects. It need not flush streams either, hence the explicit flush.
[[noreturn]] void fail_startup(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(STARTUP_FAILURE_EXIT_CODE);
}

#ifdef VANTMOOR_TESTING
// The start-up timeline's "first get_state answered": the reply to the page's
// first state request, marked when its answer is ready.
void mark_first_state_answer(platform::PageRequest& request) {
  static std::atomic<bool> marked{false};
  // The command is tested first, so other commands leave the flag alone. The atomic exchange lets
  // one get_state request through even if several arrive at once.
  if (request.command != "get_state" || marked.exchange(true))
    return;
  platform::mark_startup_step("first get_state asked");
  // The original reply moves into the wrapper before the wrapper takes its place, so the answer
  // still reaches the page, right after the mark.
  request.reply = [reply = std::move(request.reply)](platform::CommandOutcome outcome) {
    platform::mark_startup_step("first get_state answered");
    reply(std::move(outcome));
  };
}
#else
void mark_first_state_answer(platform::PageRequest&) {}
#endif

}  // namespace

void start_launcher() {
  // Before any thread or child process exists: only games get the mark.
  platform::drop_inherited_game_mark();
  platform::mark_startup_step("start_launcher");
  std::optional<Result<config::ShellContext>> context;
  // The lambda writes to a local by reference, which relies on this call not returning before the
  // lambda has ended.
  Result<void> thread = platform::run_on_thread_and_wait(
      CONTEXT_THREAD_NAME, CONTEXT_THREAD_STACK,
      [&context] { context = config::create_shell_context(config::embedded_assets()); });
  if (!thread)
    fail_startup(std::string(THREAD_START_FAILURE) + ": " + thread.error());
  // Two cases share one fixed message: the thread stored no result, or it stored a failure. The
  // thread's own start error was handled above.
  if (!context || !*context)
    fail_startup(std::string(CONTEXT_FAILURE_MESSAGE));
  platform::mark_startup_step("configuration built");
  Result<LauncherShell> built = build_launcher_shell(std::move(**context));
  if (!built)
    fail_startup(std::string(SHELL_FAILURE) + ": " + built.error());
  platform::mark_startup_step("shell built");
  std::optional<LauncherShell> shell(std::move(*built));

  // The state lives until the process ends (reachable, not leaked): jobs may
  // still hold the engine when the window closes.
  static LauncherState* const process_state = new LauncherState();
  LauncherState* state = process_state;
  state->authority = shell->authority;
  state->updater = std::make_shared<const UpdaterContext>(UpdaterContext{
      .settings = std::move(shell->updater_settings),
      .launcher_arguments = platform::current_process_arguments(),
      .current_version = std::string(config::APP_VERSION),
      .install = platform::system_self_update_install(),
      .before_exit = {},
      .ca_file = {},
  });
  platform::WebViewShellOptions options = std::move(shell->options);
  std::string identifier = shell->app_identifier;
  // The identifier is captured by value because setup_launcher_state takes a view of it, which
  // must stay valid while the hook runs.
  options.setup = [state, identifier] {
    platform::mark_startup_step("setup started");
    Result<void> setup = setup_launcher_state(*state, identifier);
    platform::mark_startup_step("engine opened");
    return setup;
  };
  options.on_request = [state](platform::PageRequest request) {
    // Must precede the move below, since it replaces the reply inside the request that is handed
    // on.
    mark_first_state_answer(request);
    handle_page_request(*state, std::move(request));
  };
  options.allow_automation = test_automation_requested();

  std::optional<platform::ShellRunError> error = platform::run_web_view_shell(std::move(options));
  if (!error)
    return;
  // A setup failure carries both setup prefixes before its message; other run errors get the same
  // prefix as a failed shell build.
  if (error->kind == platform::ShellRunError::Kind::kSetup)
    fail_startup(std::string(SETUP_FAILURE) + std::string(SETUP_HOOK_FAILURE) + error->message);
  fail_startup(std::string(SHELL_FAILURE) + ": " + error->message);
}

}  // namespace vantmoor::app
