// The crash proof: every state-changing step of install, repair, rollback,
// uninstall and of the recovery itself is interrupted by SIGKILL in a real
// launcher process (tests/crash/child) working on a real data root against
// the loopback HTTPS origin. After each kill the data root is opened again,
// and the game must be exactly as before or exactly as after the operation,
// whatever is installed must verify, no leftover may remain (nor any file
// under a name the launcher does not give its files), the player's save file
// must be intact, and the interrupted operation must succeed when run again.
#ifdef VANTMOOR_CRASH_CHILD

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/verify_game.h"
#include "engine/verify_installed.h"
#include "storage/data_root_layout.h"
#include "support/installed_game_fixture.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"

namespace vantmoor::maintenance {
namespace {

namespace fs = std::filesystem;
using records::Installed;
using test_support::installed_record;
using test_support::InstalledGameFixture;

// 2030-01-01T00:00:00Z, the instant the install fixture's clock shows.
constexpr long long kFixtureNow = 1893456000;

enum class Operation { kInstall, kRepair, kRollback, kUninstall, kOpen };
enum class Outcome { kBefore, kAfter };

const char* operation_name(Operation operation) {
  switch (operation) {
    case Operation::kInstall:
      return "install";
    case Operation::kRepair:
      return "repair";
    case Operation::kRollback:
      return "rollback";
    case Operation::kUninstall:
      return "uninstall";
    case Operation::kOpen:
      return "open";
  }
  return "";
}

// A name of 64 lower-case hexadecimal digits followed by `extension`.
bool is_digest_named(const std::string& name, std::string_view extension) {
  return name.size() == 64 + extension.size() && name.ends_with(extension) &&
         std::all_of(name.begin(), name.end() - extension.size(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Entries of the data root, of downloads and of approvals under names the
// launcher does not give what it keeps there: a temporary or claimed file
// that a killed process left and nothing settled.
std::vector<std::string> unnamed_files(const fs::path& root) {
  static const std::set<std::string> kRootNames = {
      "launcher.lock", "state.json", "catalog-stable.json", "catalog-experimental.json", "games",
      "downloads",     "approvals"};
  std::vector<std::string> found;
  for (const std::string& name : test_support::folder_names(root)) {
    if (!kRootNames.contains(name))
      found.push_back(name);
  }
  for (const std::string& name : test_support::folder_names(root / "downloads")) {
    if (!is_digest_named(name, ".part"))
      found.push_back("downloads/" + name);
  }
  for (const std::string& name : test_support::folder_names(root / "approvals")) {
    if (!is_digest_named(name, ".json"))
      found.push_back("approvals/" + name);
  }
  return found;
}

struct ChildExit {
  bool killed = false;  // by SIGKILL
  int exit_code = -1;
  std::string output;
};

struct Kill {
  Operation operation;
  const char* point;
  int hits_to_pass = 0;
};

// What a row sets up, kills, and expects of the game "quest" afterwards.
struct CrashRow {
  const char* name;
  // The operation whose interruption the row proves, and the kill inside it.
  Operation operation;
  Kill kill;
  Outcome outcome;
  // An earlier interrupted operation whose leftover the killed step works on.
  std::optional<Kill> earlier = std::nullopt;
  // The reopen leaves quest 2.0's partial package with the bytes the killed
  // processes received, and the operation run again asks only for the rest.
  bool resumes_download = false;
};

void PrintTo(const CrashRow& row, std::ostream* out) {
  *out << row.name;
}

class CrashTableTest : public ::testing::TestWithParam<CrashRow> {
 protected:
  void SetUp() override {
    switch (GetParam().operation) {
      case Operation::kInstall:
        // quest 1.0 installed, 2.0 offered.
        fixture_.emplace(false);
        fixture_->offer(2, {fixture_->quest_v2, fixture_->ember});
        before_ = installed_record(fixture_->quest_v1.release, std::nullopt);
        after_ = installed_record(fixture_->quest_v2.release, fixture_->quest_v1.release);
        break;
      case Operation::kRepair:
        fixture_.emplace(true);
        test_support::write_file(fixture_->repair_target(), "damaged");
        before_ = after_ = installed_record(fixture_->quest_v2.release, fixture_->quest_v1.release);
        break;
      case Operation::kRollback:
        fixture_.emplace(true);
        before_ = installed_record(fixture_->quest_v2.release, fixture_->quest_v1.release);
        after_ = installed_record(fixture_->quest_v1.release, fixture_->quest_v2.release);
        after_->skippedDigest = fixture_->quest_v2.release.archiveSha256;
        break;
      case Operation::kUninstall:
      case Operation::kOpen:
        fixture_.emplace(true);
        before_ = installed_record(fixture_->quest_v2.release, fixture_->quest_v1.release);
        after_ = std::nullopt;
        break;
    }
    ASSERT_EQ(fixture_->installed("quest"), before_);
    ember_ = fixture_->installed("ember");
  }

  // Runs one operation in a launcher process of its own, with `point` armed.
  ChildExit run_child(Operation operation, const char* point, int hits_to_pass,
                      const char* action) {
    const test_support::InstallFixture& base = fixture_->base();
    std::vector<std::string> args = {VANTMOOR_CRASH_CHILD,
                                     fixture_->root().string(),
                                     base.origin(),
                                     test_support::LoopbackServer::ca_file().string(),
                                     test_support::release_key_text(base.key().public_key),
                                     std::to_string(kFixtureNow),
                                     operation_name(operation),
                                     "quest",
                                     fixture_->quest_v2.release.archiveSha256,
                                     point,
                                     std::to_string(hits_to_pass),
                                     action};
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ChildExit exit;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
      exit.output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    exit.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    exit.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit;
  }

  void kill_child(const Kill& kill) {
    ChildExit exit = run_child(kill.operation, kill.point, kill.hits_to_pass, "kill");
    ASSERT_TRUE(exit.killed) << kill.point << " was never reached: exit " << exit.exit_code << ", "
                             << exit.output;
  }

  // The operation again, in this process, without any fault.
  Result<void> run_again(Operation operation) {
    using Quest = test_support::InstalledGameFixture::QuestOperation;
    switch (operation) {
      case Operation::kInstall:
        return fixture_->run_on_quest(Quest::kInstall);
      case Operation::kRepair:
        return fixture_->run_on_quest(Quest::kRepair);
      case Operation::kRollback:
        return fixture_->run_on_quest(Quest::kRollback);
      case Operation::kUninstall:
      case Operation::kOpen:
        return fixture_->run_on_quest(Quest::kUninstall);
    }
    return success();
  }

  // Whatever is installed verifies; a repair undone leaves its damage.
  void expect_installed_versions_verify(bool repair_undone) {
    std::optional<Installed> quest = fixture_->installed("quest");
    if (quest) {
      if (repair_undone) {
        EXPECT_EQ(test_support::read_file(fixture_->repair_target()), "damaged");
      } else {
        auto verified = engine::verify_game_task(fixture_->engine(), "quest");
        EXPECT_TRUE(verified) << verified.error();
      }
      if (quest->previous) {
        auto previous = engine::verify_installed_version(fixture_->engine(), *quest->previous);
        EXPECT_TRUE(previous) << previous.error();
      }
    } else {
      EXPECT_FALSE(fs::exists(fixture_->versions("quest")));
    }
    auto ember = engine::verify_game_task(fixture_->engine(), "ember");
    EXPECT_TRUE(ember) << ember.error();
  }

  std::optional<InstalledGameFixture> fixture_;
  std::optional<Installed> before_;
  std::optional<Installed> after_;
  std::optional<Installed> ember_;
};

TEST_P(CrashTableTest, TheNextOpenLeavesTheGameAsBeforeOrAsAfter) {
  const CrashRow& row = GetParam();
  fixture_->base().close_engine();
  if (row.earlier) {
    ASSERT_NO_FATAL_FAILURE(kill_child(*row.earlier));
  }
  ASSERT_NO_FATAL_FAILURE(kill_child(row.kill));

  auto reopened = fixture_->base().reopen_engine();
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(fixture_->leftovers(), std::vector<std::string>{});
  EXPECT_EQ(unnamed_files(fixture_->root()), std::vector<std::string>{});
  const records::Release& offered = fixture_->quest_v2.release;
  const fs::path partial = storage::part_file_path(fixture_->root(), offered.archiveSha256);
  std::uintmax_t kept = 0;
  if (row.resumes_download) {
    ASSERT_TRUE(fs::is_regular_file(partial));
    kept = fs::file_size(partial);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, offered.archiveSize);
  }
  EXPECT_EQ(test_support::read_file(fixture_->save_file()), InstalledGameFixture::save_bytes());
  EXPECT_EQ(fixture_->installed("ember"), ember_);
  const std::optional<Installed> expected = row.outcome == Outcome::kBefore ? before_ : after_;
  EXPECT_EQ(fixture_->installed("quest"), expected);
  const bool repair_undone = row.operation == Operation::kRepair && row.outcome == Outcome::kBefore;
  expect_installed_versions_verify(repair_undone);

  if (row.outcome == Outcome::kBefore) {
    auto again = run_again(row.operation);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(fixture_->installed("quest"), after_);
    expect_installed_versions_verify(false);
    EXPECT_EQ(test_support::read_file(fixture_->save_file()), InstalledGameFixture::save_bytes());
    EXPECT_EQ(unnamed_files(fixture_->root()), std::vector<std::string>{});
    if (row.resumes_download) {
      const auto requests = fixture_->base().server().requests();
      ASSERT_FALSE(requests.empty());
      EXPECT_EQ(requests.back().path, fixture_->base().archive_path(offered));
      EXPECT_EQ(requests.back().header("Range"), "bytes=" + std::to_string(kept) + "-");
    }
  }
}

const Kill kDownloadStarted{Operation::kInstall, "fs.stream_append", 1};
const Kill kRepairSetAside{Operation::kRepair, "repair.after_set_aside"};
const Kill kUninstallSaved{Operation::kUninstall, "uninstall.after_save"};

INSTANTIATE_TEST_SUITE_P(
    EveryStep, CrashTableTest,
    ::testing::Values(
        CrashRow{"InstallDuringDownload", Operation::kInstall, kDownloadStarted, Outcome::kBefore},
        // Between the two renames of the partial file that a resumed download
        // claims while it checks it.
        CrashRow{"InstallClaimingThePartialPackage",
                 Operation::kInstall,
                 {Operation::kInstall, "fs.sole_file_claimed"},
                 Outcome::kBefore,
                 kDownloadStarted,
                 /*resumes_download=*/true},
        CrashRow{"InstallDuringExtraction",
                 Operation::kInstall,
                 {Operation::kInstall, "fs.write", 1},
                 Outcome::kBefore},
        CrashRow{"InstallAfterFinalising",
                 Operation::kInstall,
                 {Operation::kInstall, "install.after_finalize"},
                 Outcome::kBefore},
        CrashRow{"InstallAfterTheApprovalRecord",
                 Operation::kInstall,
                 {Operation::kInstall, "install.after_approval"},
                 Outcome::kBefore},
        CrashRow{"InstallInsideTheStateWrite",
                 Operation::kInstall,
                 {Operation::kInstall, "atomic_write.before_replace", 1},
                 Outcome::kBefore},
        CrashRow{"RepairDuringExtraction",
                 Operation::kRepair,
                 {Operation::kRepair, "fs.write", 1},
                 Outcome::kBefore},
        CrashRow{"RepairAfterSetAside", Operation::kRepair, kRepairSetAside, Outcome::kBefore},
        CrashRow{"RepairAfterSwap",
                 Operation::kRepair,
                 {Operation::kRepair, "repair.after_swap"},
                 Outcome::kAfter},
        CrashRow{"RollbackInsideTheStateWrite",
                 Operation::kRollback,
                 {Operation::kRollback, "atomic_write.before_replace"},
                 Outcome::kBefore},
        CrashRow{"UninstallAfterSetAside",
                 Operation::kUninstall,
                 {Operation::kUninstall, "uninstall.after_set_aside"},
                 Outcome::kBefore},
        CrashRow{"UninstallInsideTheStateWrite",
                 Operation::kUninstall,
                 {Operation::kUninstall, "atomic_write.before_replace"},
                 Outcome::kBefore},
        CrashRow{"UninstallAfterSave", Operation::kUninstall, kUninstallSaved, Outcome::kAfter},
        CrashRow{"UninstallDuringTreeDeletion",
                 Operation::kUninstall,
                 {Operation::kUninstall, "fs.remove_tree.entry", 1},
                 Outcome::kAfter},
        CrashRow{"RecoveryDuringTreeDeletion",
                 Operation::kUninstall,
                 {Operation::kOpen, "fs.remove_tree.entry", 1},
                 Outcome::kAfter,
                 kUninstallSaved},
        CrashRow{"RecoveryMovingARepairBack",
                 Operation::kRepair,
                 {Operation::kOpen, "fs.move_directory"},
                 Outcome::kBefore,
                 kRepairSetAside}),
    [](const ::testing::TestParamInfo<CrashRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantmoor::maintenance

#endif  // VANTMOOR_CRASH_CHILD
