// Real parts for the feed check, state view and install tests: an engine
// with a test release key over a temporary data root, a loopback HTTPS
// distribution origin trusted through the test CA, ZIP packages with their
// signed releases, and feeds signed with the test key.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_services.h"
#include "platform/clock.h"
#include "platform/process_lister.h"
#include "records/feed_records.h"
#include "support/loopback_server.h"
#include "support/package_fixture.h"
#include "support/temp_dir.h"
#include "support/test_signing.h"

namespace vantmoor::test_support {

// A package on disk and the release that approves it.
struct TestPackage {
  records::Release release;
  std::string zip;  // the archive's bytes
};

using test_support::PackageFiles;

// Publication and expiry times around the fixture's clock (2030-01-01T00:00:00Z).
inline constexpr const char* kPublishedAt = "2029-12-01T00:00:00Z";
inline constexpr const char* kExpiresAt = "2030-02-01T00:00:00Z";

class InstallFixture {
 public:
  InstallFixture();
  // With this wait timeout for the engine's HTTP requests instead of the usual one.
  explicit InstallFixture(std::chrono::milliseconds http_timeout);
  ~InstallFixture();

  // A ZIP of the files (deflated, or stored when asked) and its release,
  // content-addressed on this origin; the first file is the executable.
  TestPackage make_package(const std::string& id, const std::string& version,
                           const PackageFiles& files, const std::string& channel = "stable",
                           bool stored = false);
  // The same, written to `zip_path` and not kept in memory.
  records::Release write_package(const std::string& id, const std::string& version,
                                 const PackageFiles& files, const std::filesystem::path& zip_path,
                                 const std::string& channel = "stable", bool stored = false);
  // The release of a package already written to `zip_path` (by any packer)
  // holding `files`, content-addressed on this origin.
  records::Release release_for_package(const std::string& id, const std::string& version,
                                       const PackageFiles& files,
                                       const std::filesystem::path& zip_path,
                                       const std::string& channel = "stable");
  // Serves the package at its archiveUrl.
  void host(const TestPackage& package);
  void host_file(const records::Release& release, const std::filesystem::path& zip_path);
  // Signs a manifest of `games` and serves it as the channel's feed; returns
  // the envelope bytes.
  std::string publish(const std::string& channel, std::uint64_t sequence,
                      const std::vector<records::Release>& games,
                      const std::string& expires_at = kExpiresAt);
  std::string sign(const std::string& channel, std::uint64_t sequence,
                   const std::vector<records::Release>& games,
                   const std::string& expires_at = kExpiresAt) const;

  std::string origin() const;
  std::string archive_path(const records::Release& release) const;
  const std::filesystem::path& root() const { return dir_.path(); }
  engine::Engine& engine() { return *engine_; }
  // Drops the engine, and with it the lock on the data root, as a process end would.
  void close_engine();
  // Drops the engine and opens the data root again with the same services
  // and key; on failure no engine is held.
  Result<void> reopen_engine();
  const engine::EngineServices& services() const { return services_; }
  const test_support::TestKey& key() const { return key_; }
  std::shared_ptr<engine::Engine> engine_ptr() { return engine_; }
  test_support::LoopbackServer& server() { return server_; }
  platform::FixedClock& clock() { return *clock_; }
  // What the free-space probe answers from now on; the probe runs inside the
  // install pipeline, so a test can also act there.
  void set_free_space(std::uint64_t bytes);
  void set_free_space_probe(std::function<Result<std::uint64_t>()> probe);
  // Adds these processes to every snapshot of the running processes from now
  // on (called at each snapshot, so a test can make a game start at a chosen
  // moment).
  void add_to_process_snapshots(std::function<std::vector<platform::ProcessInfo>()> processes);

 private:
  TempDir dir_;
  test_support::LoopbackServer server_{test_support::LoopbackServer::Scheme::kHttps};
  test_support::TestKey key_ = test_support::make_test_key(7);
  std::shared_ptr<platform::FixedClock> clock_;
  struct FreeSpaceProbe;
  std::shared_ptr<FreeSpaceProbe> free_space_;
  struct ProcessProbe;
  std::shared_ptr<ProcessProbe> processes_;
  engine::EngineServices services_;
  std::shared_ptr<engine::Engine> engine_;
  int packages_made_ = 0;
};

}  // namespace vantmoor::test_support
