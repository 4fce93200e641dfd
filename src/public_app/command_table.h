// The thirteen commands of the page: their names, the JSON argument keys
// taken out in order, and the engine operation each runs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "public_app/run_engine_job.h"
#include "public_app/self_updater.h"
#include "records/settings.h"

namespace vantmoor::app {

enum class ArgumentKind { kString, kSettings };

struct ArgumentSpec {
  std::string_view key;
  ArgumentKind kind;
};

// The arguments of one request, taken in table order.
struct TakenArguments {
  std::vector<std::string> strings;
  std::optional<records::Settings> settings;
};

// Runs the command's engine operation and writes its reply: the state view
// as JSON, or "null".
using CommandJob = JobResult (*)(engine::Engine& engine, const TakenArguments& args);

// The launcher-update commands: they also take the application's updater
// context and hold their own reference to the engine while they run.
using LauncherUpdateJob = JobResult (*)(const UpdaterContext& app,
                                        const std::shared_ptr<engine::Engine>& engine,
                                        const TakenArguments& args);

struct CommandSpec {
  std::string_view name;
  std::span<const ArgumentSpec> arguments;
  // None for cancel_download, which sets the engine's cancel flag at once,
  // and for the launcher-update commands.
  CommandJob job;
  LauncherUpdateJob launcher_update_job;
};

const std::vector<CommandSpec>& command_table();

// The row of exactly this name (byte for byte), or none.
const CommandSpec* find_command(std::string_view name);

// Reply writers shared by the jobs.
JobResult view_reply(engine::EngineResult<records::StateView> view);
JobResult null_reply(engine::EngineResult<void> result);

}  // namespace vantmoor::app
