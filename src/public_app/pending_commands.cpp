/*
 * Holds five command jobs that answer with a refusal and the function that opens an engine over a
 * data directory. The opening goes from path to key to stored state, and each step returns its own
 * failure, so create_engine runs only with a checked root, a 32-byte key and a state that is
 * either parsed or default.
 */
#include "public_app/pending_commands.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "engine/engine_factory.h"
#include "engine/state_persistence.h"
#include "platform/file_system.h"
#include "platform/package_files.h"
#include "records/record_io.h"
#include "records/text_trim.h"
#include "security/crypto_base64.h"
#include "storage/data_root_layout.h"

namespace vantmoor::app {

namespace {

JobResult not_available(std::string_view command) {
  return Failure{std::string(command) + " is not available in this build."};
}

}  // namespace

JobResult repair_game_job(engine::Engine&, const TakenArguments&) {
  return not_available("repair_game");
}
JobResult uninstall_game_job(engine::Engine&, const TakenArguments&) {
  return not_available("uninstall_game");
}
JobResult rollback_game_job(engine::Engine&, const TakenArguments&) {
  return not_available("rollback_game");
}
JobResult launch_game_job(engine::Engine&, const TakenArguments&) {
  return not_available("launch_game");
}
JobResult save_settings_job(engine::Engine&, const TakenArguments&) {
  return not_available("save_settings");
}

engine::EngineResult<std::shared_ptr<engine::Engine>> open_engine_for_setup(
    const std::filesystem::path& data_root, std::string_view key_text,
    engine::EngineServices services) {
  namespace fs = std::filesystem;
  if (!data_root.is_absolute())
    return Failure{"Launcher data directory must be absolute"};
  // Guarded before the directories are made, so a refused path is not created.
  RETURN_IF_ERROR(storage::guard_launcher_path(data_root));
  if (auto made = platform::make_directories(data_root); !made)
    return Failure{"Cannot create launcher data directory: " + made.error()};
  std::error_code error;
  fs::path root = fs::canonical(data_root, error);
  if (error)
    return Failure{error.message()};
  // The canonical path can differ from the one given, for example through a symbolic link, so the
  // guard has to judge it again.
  RETURN_IF_ERROR(storage::guard_launcher_path(root));

  std::optional<std::string> key_bytes =
      security::decode_base64(records::trim_unicode_white_space(key_text));
  if (!key_bytes)
    return Failure{"Invalid bundled release key"};
  // Keeps the copy below to exactly 32 bytes; in padded base64 that is 44 characters.
  if (key_bytes->size() != 32)
    return Failure{"Release public key must be 32 bytes"};
  engine::ReleaseKey key{};
  std::copy(key_bytes->begin(), key_bytes->end(), reinterpret_cast<char*>(key.data()));

  records::PersistentState state;
  // These defaults stand only when no state file is found; a parsed file replaces the whole state,
  // settings included.
  state.settings = records::default_settings();
  fs::path state_file = storage::state_file_path(root);
  RETURN_IF_ERROR(storage::guard_launcher_path(state_file));
  if (fs::exists(state_file, error)) {
    Result<std::string> text = platform::read_regular_file(state_file, engine::STATE_SIZE_LIMIT);
    if (!text)
      return text.failure();
    // A text of exactly the limit still passes; anything longer stays away from the parser.
    if (text->size() > engine::STATE_SIZE_LIMIT)
      return Failure{"Launcher state exceeds its safety limit"};
    // A file that does not parse ends the opening instead of falling back to defaults, so no
    // engine starts with an empty state over data that may be recovered.
    Result<records::PersistentState> parsed = records::parse_persistent_state(*text);
    if (!parsed)
      return Failure{"Launcher state is damaged. Keep state.json and your game data for recovery."};
    state = std::move(parsed).value();
  }
  // Takes the lock before the state is used; a second launcher stops here.
  return engine::create_engine(root, key, std::move(state), std::move(services));
}

}  // namespace vantmoor::app
