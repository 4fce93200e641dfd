// A data root with installed games for the repair, rollback, uninstall,
// recovery and crash tests: "quest" in two releases (1.0, then 2.0 over it)
// and "ember" beside it, served over loopback HTTPS and approved by a signed
// feed, with a save file in quest's data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "records/persistent_state.h"
#include "support/install_fixture.h"

namespace vantmoor::test_support {

class InstalledGameFixture {
 public:
  // Installs quest 1.0 and ember 1.0 from feed sequence 1; with
  // `update_quest`, then quest 2.0 from sequence 2 (1.0 becomes previous).
  explicit InstalledGameFixture(bool update_quest = true);

  InstallFixture& base() { return fixture_; }
  engine::Engine& engine() { return fixture_.engine(); }
  const std::filesystem::path& root() const { return fixture_.root(); }

  // Publishes `packages` as the stable feed of `sequence` and checks it.
  void offer(std::uint64_t sequence, const std::vector<TestPackage>& packages);

  std::optional<records::Installed> installed(const std::string& id);
  std::filesystem::path game(const std::string& id) const;
  std::filesystem::path versions(const std::string& id) const;
  std::filesystem::path version(const std::string& id, const records::Release& release) const;
  std::filesystem::path save_file() const;
  // Quest 2.0's readme, the file the repair steps damage.
  std::filesystem::path repair_target() const;
  std::string state_bytes() const;

  // The state-changing operations of the crash tests, run on quest; an
  // uninstall confirms quest 2.0.
  enum class QuestOperation { kInstall, kRepair, kRollback, kUninstall };
  Result<void> run_on_quest(QuestOperation operation);

  // Every .stage-*, .repair-* and .uninstall-versions under games.
  std::vector<std::string> leftovers() const;

  TestPackage quest_v1;
  TestPackage quest_v2;
  TestPackage ember;
  // The save file's bytes, written before any test step.
  static std::string save_bytes();

 private:
  InstallFixture fixture_;
};

// An installed record of `current` over `previous`, as the tests expect it.
std::optional<records::Installed> installed_record(const records::Release& current,
                                                   std::optional<records::Release> previous);

}  // namespace vantmoor::test_support
