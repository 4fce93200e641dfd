#include "engine/approval_verdicts.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "engine/game_paths.h"
#include "engine/installed_record.h"
#include "platform/fs/file_stamp.h"
#include "platform/fs/package_files.h"
#include "platform/sha256.h"
#include "records/record_copy.h"
#include "records/record_io.h"
#include "security/limits.h"
#include "security/release_rules.h"
#include "storage/data_root_layout.h"

namespace vantmoor::engine {

namespace {

// Everything a verdict depends on. The record's file name is the digest of
// the release's stored form, which holds every field of the release.
struct VerdictKey {
  std::string release_form_digest;
  std::string record_digest;
  ReleaseKey release_key;
  std::string distribution_origin;

  auto operator<=>(const VerdictKey&) const = default;
};

// Verdicts are a pure function of their key, so one table serves every
// engine of the process. Beside them it keeps, per game, the last release
// asked about and its record's name: comparing a release with that one costs
// far less than writing out and hashing its stored form again. Each map is
// emptied when it grows past its bound.
class VerdictTable {
 public:
  std::optional<bool> find(const VerdictKey& key) {
    std::lock_guard lock(mutex_);
    auto found = verdicts_.find(key);
    if (found == verdicts_.end())
      return std::nullopt;
    return found->second;
  }

  void remember(VerdictKey key, bool verdict) {
    std::lock_guard lock(mutex_);
    if (verdicts_.size() >= kMaxEntries)
      verdicts_.clear();
    verdicts_.insert_or_assign(std::move(key), verdict);
  }

  // The digest of a record's bytes as last read, while its stamp still
  // equals the settled stamp taken before that read.
  std::optional<std::string> known_digest(const std::string& record,
                                          const platform::FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    auto found = digests_.find(record);
    if (found == digests_.end() || !found->second.stamp.same_file_state(stamp))
      return std::nullopt;
    return found->second.digest;
  }

  void remember_digest(const std::string& record, const platform::FileStamp& stamp,
                       std::string digest) {
    std::lock_guard lock(mutex_);
    if (digests_.size() >= kMaxEntries)
      digests_.clear();
    digests_.insert_or_assign(record, StampedDigest{stamp, std::move(digest)});
  }

  // The stored-form digest of `release`, computed only when it differs from
  // the release last named under its identifier.
  std::string record_name(const records::Release& release) {
    {
      std::lock_guard lock(mutex_);
      auto found = names_.find(release.id);
      if (found != names_.end() && found->second.release == release)
        return found->second.name;
    }
    std::string name = platform::sha256_hex(records::stored_release_form(release));
    std::lock_guard lock(mutex_);
    if (names_.size() >= kMaxEntries)
      names_.clear();
    names_.insert_or_assign(release.id, NamedRelease{records::clone_release(release), name});
    return name;
  }

 private:
  struct StampedDigest {
    platform::FileStamp stamp;
    std::string digest;
  };
  struct NamedRelease {
    records::Release release;
    std::string name;
  };

  static constexpr std::size_t kMaxEntries = 4096;
  std::mutex mutex_;
  std::map<VerdictKey, bool> verdicts_;
  std::map<std::string, NamedRelease> names_;
  std::map<std::string, StampedDigest> digests_;
};

VerdictTable& verdict_table() {
  static auto* table = new VerdictTable;  // never destroyed: views may run until exit
  return *table;
}

}  // namespace

bool approval_holds(const Engine& engine, const records::Release& release) {
  VerdictTable& table = verdict_table();
  std::string name = table.record_name(release);
  // The same path approval_record_path names.
  const std::filesystem::path record =
      storage::approvals_folder(engine.data_root()) / (name + ".json");
  if (!storage::guard_launcher_path(record))
    return false;
  VerdictKey key{
      .release_form_digest = std::move(name),
      .record_digest = {},
      .release_key = engine.release_key(),
      .distribution_origin = engine.services().deployment.distribution_origin,
  };

  // A record whose settled stamp is unchanged holds the bytes read last time.
  auto stamp = platform::file_stamp(record);
  const bool settled = stamp && stamp->settled;
  if (settled) {
    if (std::optional<std::string> digest = table.known_digest(record.native(), *stamp)) {
      key.record_digest = std::move(*digest);
      if (std::optional<bool> known = table.find(key))
        return *known;
    }
  }

  auto document = platform::read_regular_file(record, security::MANIFEST_SIZE_LIMIT);
  if (!document)
    return false;
  key.record_digest = platform::sha256_hex(*document);
  if (settled)
    table.remember_digest(record.native(), *stamp, key.record_digest);
  if (std::optional<bool> known = table.find(key))
    return *known;
  const bool verdict = security::validate_release(release, trust_policy(engine.services())).ok() &&
                       check_approval_document(engine, release, *document).ok();
  table.remember(std::move(key), verdict);
  return verdict;
}

}  // namespace vantmoor::engine
