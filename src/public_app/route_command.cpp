/*
 * Takes a page request from the authority's decision to its reply. Refusals and shell commands are
 * answered on the spot; a launcher command is looked up in the table, its arguments are taken from
 * the JSON, and its job is queued with a continuation that owns the reply. The request is moved
 * along this path, so whichever step holds it last must answer it.
 */
#include "public_app/route_command.h"

#include <string>
#include <utility>

#include "config/main_window_config.h"
#include "config/page_request.h"
#include "public_app/command_arguments.h"
#include "public_app/command_table.h"
#include "public_app/shell_commands.h"

namespace vantmoor::app {

namespace {

// Strings are stored in the order of the spec's list, so a job finds them by position: for two
// string arguments, strings[0] belongs to the first. Reordering a spec changes what its job reads.
Result<TakenArguments> take_arguments(const CommandSpec& spec, std::string_view args_json) {
  TakenArguments taken;
  // The JSON is not even parsed for a command without arguments, so its content cannot make that
  // command fail.
  if (spec.arguments.empty())
    return taken;
  records::JsonValue args = arguments_value(args_json);
  for (const ArgumentSpec& argument : spec.arguments) {
    if (argument.kind == ArgumentKind::kString) {
      ASSIGN_OR_RETURN(std::string text, string_argument(spec.name, args, argument.key));
      taken.strings.push_back(std::move(text));
    } else {
      ASSIGN_OR_RETURN(records::Settings settings,
                       settings_argument(spec.name, args, argument.key));
      taken.settings = std::move(settings);
    }
  }
  return taken;
}

platform::CommandOutcome outcome_of(JobResult result) {
  return result ? platform::CommandOutcome::resolve(std::move(result).value())
                : platform::CommandOutcome::reject_text(result.error());
}

// The self-updater's client trusts what the engine's client trusts.
void run_launcher_update_command(LauncherState& state, const CommandSpec& spec, TakenArguments args,
                                 platform::PageRequest request) {
  if (!state.updater) {
    request.reply(platform::CommandOutcome::reject_text(
        "state not managed for argument `app` of command `" + std::string(spec.name) + "`"));
    return;
  }
  // A private copy, because the shared context is const and ca_file is set per command. The job
  // holds it by shared_ptr: the updater keeps only a raw pointer to it.
  auto app = std::make_shared<UpdaterContext>(*state.updater);
  app->ca_file = state.engine->services().http.ca_file;
  run_engine_job(
      state.engine,
      [job = spec.launcher_update_job, app, engine = state.engine,
       args = std::move(args)](engine::Engine&) { return job(*app, engine, args); },
      [reply = std::move(request.reply)](JobResult result) {
        reply(outcome_of(std::move(result)));
      });
}

void run_command(LauncherState& state, const CommandSpec& spec, platform::PageRequest request) {
  if (!state.engine) {
    request.reply(platform::CommandOutcome::reject_text(
        "state not managed for argument `engine` of command `" + std::string(spec.name) + "`"));
    return;
  }
  // Arguments are taken before the request is moved away, and a bad one is answered here without
  // queueing a job.
  Result<TakenArguments> taken = take_arguments(spec, request.args_json);
  if (!taken) {
    request.reply(platform::CommandOutcome::reject_text(taken.error()));
    return;
  }
  // Tested before the plain job pointer, since a null `job` further down means cancel_download.
  if (spec.launcher_update_job != nullptr) {
    run_launcher_update_command(state, spec, std::move(taken).value(), std::move(request));
    return;
  }
  if (spec.job == nullptr) {
    // cancel_download: a running download or extraction sees it at its next test.
    state.engine->request_cancel();
    // Confirms that the cancel was requested, not that the download has ended.
    request.reply(platform::CommandOutcome::resolve("null"));
    return;
  }
  CommandJob job = spec.job;
  run_engine_job(
      state.engine,
      [job, args = std::move(taken).value()](engine::Engine& engine) { return job(engine, args); },
      [reply = std::move(request.reply)](JobResult result) {
        reply(outcome_of(std::move(result)));
      });
}

}  // namespace

bool route_command(LauncherState& state, platform::PageRequest& request) {
  const CommandSpec* spec = find_command(request.command);
  if (spec == nullptr)
    return false;
  // The request is moved from here on; after true the caller must not read it or reply to it.
  run_command(state, *spec, std::move(request));
  return true;
}

void handle_page_request(LauncherState& state, platform::PageRequest request) {
  // The authority is dereferenced without a test, so it must be set before the first request
  // arrives.
  config::PageRequestDecision decision = config::decide_page_request(
      *state.authority, request.command, config::MAIN_WINDOW_LABEL, request.from_own_page);
  switch (decision.route) {
    case config::PageRequestDecision::Route::kAppRouter:
      if (!route_command(state, request))
        request.reply(platform::CommandOutcome::reject_text(
            config::command_not_found_message(request.command)));
      return;
    case config::PageRequestDecision::Route::kShellCommand:
      request.reply(answer_shell_command(request.command));
      return;
    case config::PageRequestDecision::Route::kRefused:
      request.reply(platform::CommandOutcome::reject_text(decision.refusal));
      return;
  }
}

}  // namespace vantmoor::app
