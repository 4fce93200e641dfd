/*
 * Ties a release held in the saved state back to the publisher's signed feed. A lookup copies the
 * current release out of the state, then the check applies the release rules, locates and reads
 * the approval record, and passes its bytes to the signature step. The first failure ends the
 * chain, so a release comes back only after an exact match.
 */
#include "engine/installed_record.h"

#include <optional>
#include <string>

#include "engine/state_persistence.h"
#include "platform/fs/package_files.h"
#include "security/envelope_verification.h"
#include "security/identifier.h"
#include "security/limits.h"
#include "security/release_rules.h"
#include "storage/data_root_layout.h"

namespace vantmoor::engine {

EngineResult<void> check_installed_record(const Engine& engine, const records::Release& release) {
  const security::TrustPolicy policy = trust_policy(engine.services());
  RETURN_IF_ERROR(security::validate_release(release, policy));
  ASSIGN_OR_RETURN(std::filesystem::path record, approval_record_path(engine, release));
  RETURN_IF_ERROR(storage::guard_launcher_path(record));
  // One byte past the limit is enough for the verification to refuse the size.
  auto document = platform::read_regular_file(record, security::MANIFEST_SIZE_LIMIT);
  if (!document)
    return Failure{std::string(NO_APPROVAL_RECORD_MESSAGE)};
  return check_approval_document(engine, release, *document);
}

EngineResult<void> check_approval_document(const Engine& engine, const records::Release& release,
                                           std::string_view document) {
  const security::TrustPolicy policy = trust_policy(engine.services());
  security::EnvelopeCheck check;
  check.expected_channel = std::nullopt;  // valid whichever channel is selected now
  check.check_clock = false;              // and after its manifest has expired
  const platform::Clock& clock = *engine.services().clock;
  ASSIGN_OR_RETURN(records::Manifest manifest,
                   security::verify_envelope(document, engine.release_key(), check, clock, policy));
  // A valid signature alone is not enough: the stored release must equal a signed entry, and an
  // empty list fails too.
  for (const records::Release& signed_release : manifest.games)
    if (signed_release == release)
      return success();
  return Failure{std::string(RECORD_NOT_SIGNED_MESSAGE)};
}

EngineResult<records::Release> find_installed_game(Engine& engine, std::string_view game_id) {
  RETURN_IF_ERROR(security::check_identifier(game_id, "game ID"));
  std::optional<records::Release> current;
  {
    // The lock ends with this block, before the check below reads a file; find() adds no entry for
    // an unknown id.
    auto state = engine.state().lock();
    auto found = state->installed.find(std::string(game_id));
    if (found != state->installed.end())
      current = found->second.current;
  }
  if (!current)
    return Failure{"Game is not installed"};
  // The map key and the release's own id are stored apart. An entry under "a" holding release "b"
  // must stop here, as the check below never sees the key.
  if (current->id != game_id)
    return Failure{"Installed game identity mismatch"};
  RETURN_IF_ERROR(check_installed_record(engine, *current));
  return std::move(*current);
}

}  // namespace vantmoor::engine
