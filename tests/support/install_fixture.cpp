/*
 * Runs a real engine against a loopback server, with the clock, the free space and the process
 * list under the test's control. A test builds a zip and its release record, hosts the archive,
 * then signs and publishes a manifest that lists the release; the engine's settings point at that
 * same server. Hosting and publishing are separate steps, so either can be left out. The probes
 * are shared with the engine's services, so their answers can change while it is open, and they
 * carry over when it is closed and reopened.
 */
#include "support/install_fixture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/fs/file_digest.h"
#include "platform/fs/file_system.h"
#include "platform/sha256.h"
#include "platform/system_process_lister.h"
#include "storage/data_root_layout.h"
#include "support/test_engine.h"
#include "support/zip_builder.h"

namespace vantmoor::test_support {

namespace fs = std::filesystem;

namespace {

// Midnight UTC on 1 January 2030. The engine gets it through a fixed clock, so expiry times in
// tests do not depend on the day they run.
std::chrono::system_clock::time_point fixture_now() {
  using namespace std::chrono;
  return sys_days{year{2030} / January / 1};
}

}  // namespace

// Owned jointly by the fixture and the callback given to the engine. The mutex guards the answer,
// which a test may swap while the engine asks for it from another thread.
struct InstallFixture::FreeSpaceProbe {
  std::mutex mutex;
  std::function<Result<std::uint64_t>()> answer;
};

// The system's processes, and whatever the test adds to each snapshot.
struct InstallFixture::ProcessProbe final : platform::ProcessLister {
  Result<std::vector<platform::ProcessInfo>> snapshot() const override {
    ASSIGN_OR_RETURN(std::vector<platform::ProcessInfo> processes, system->snapshot());
    // The function is copied under the lock and called after it is released, so it may take its
    // time or even call add_to_process_snapshots without a deadlock.
    std::function<std::vector<platform::ProcessInfo>()> extra;
    {
      std::lock_guard lock(mutex);
      extra = added;
    }
    if (extra) {
      for (platform::ProcessInfo& process : extra())
        processes.push_back(std::move(process));
    }
    return processes;
  }

  std::shared_ptr<const platform::ProcessLister> system = platform::system_process_lister();
  // Mutable because snapshot() is const and still has to lock it.
  mutable std::mutex mutex;
  std::function<std::vector<platform::ProcessInfo>()> added;
};

// Uses the timeout a default HttpSettings has, so these tests run with the engine's ordinary
// value.
InstallFixture::InstallFixture() : InstallFixture(engine::HttpSettings{}.timeout) {}

InstallFixture::InstallFixture(std::chrono::milliseconds http_timeout)
    : clock_(std::make_shared<platform::FixedClock>(fixture_now())),
      free_space_(std::make_shared<FreeSpaceProbe>()),
      processes_(std::make_shared<ProcessProbe>()) {
  // 2^50 bytes, one PiB, so space runs out only in tests that ask for it. It has to be set before
  // the engine can query it, since calling an empty std::function throws.
  set_free_space(std::uint64_t{1} << 50);
  engine::EngineServices services = test_services();
  services.deployment.distribution_origin = origin();
  services.http.ca_file = test_support::LoopbackServer::ca_file().string();
  services.http.timeout = http_timeout;
  services.clock = clock_;
  services.processes = processes_;
  // The lambda holds its own shared pointer to the probe, not the fixture's this pointer, so
  // copies of the services keep the probe alive.
  services.free_space = [probe = free_space_](const fs::path&) -> Result<std::uint64_t> {
    std::function<Result<std::uint64_t>()> answer;
    {
      std::lock_guard lock(probe->mutex);
      answer = probe->answer;
    }
    return answer();
  };
  records::PersistentState state = fresh_state();
  state.settings.channel = "stable";
  // The braces go into the setting literally. With the channel "stable" filled in, the address is
  // the one publish() serves, /distribution/stable/feed.json.
  state.settings.releaseEndpoint = origin() + "/distribution/{channel}/feed.json";

  // Kept as a member because reopen_engine() hands the same services to the next engine.
  services_ = std::move(services);
  engine_ = make_test_engine(root(), std::move(state), services_, key_.public_key);
}

void InstallFixture::close_engine() {
  engine_.reset();
}

// The old engine is destroyed before the new one opens, so the two never use the data root at the
// same time. No state is passed in this time, and if opening fails the fixture is left without an
// engine.
Result<void> InstallFixture::reopen_engine() {
  engine_.reset();
  ASSIGN_OR_RETURN(engine_, open_test_engine(root(), services_, key_.public_key));
  return success();
}

InstallFixture::~InstallFixture() = default;

// Replaces the function set before instead of adding to it, and takes effect from the next
// snapshot. An empty function goes back to the system's processes alone.
void InstallFixture::add_to_process_snapshots(
    std::function<std::vector<platform::ProcessInfo>()> processes) {
  std::lock_guard lock(processes_->mutex);
  processes_->added = std::move(processes);
}

void InstallFixture::set_free_space(std::uint64_t bytes) {
  set_free_space_probe([bytes]() -> Result<std::uint64_t> { return bytes; });
}

// The probe returns a Result, so a test can also make the query itself fail. It runs anew for each
// query and outside the lock.
void InstallFixture::set_free_space_probe(std::function<Result<std::uint64_t>()> probe) {
  std::lock_guard lock(free_space_->mutex);
  free_space_->answer = std::move(probe);
}

std::string InstallFixture::origin() const {
  return server_.url("");
}

// Cuts the server's origin off the front, leaving for example /distribution/stable/files/, the
// digest and the zip name. The URL must begin with this fixture's origin, which is not checked
// here.
std::string InstallFixture::archive_path(const records::Release& release) const {
  return release.archiveUrl.substr(origin().size());
}

records::Release InstallFixture::write_package(const std::string& id, const std::string& version,
                                               const PackageFiles& files, const fs::path& zip_path,
                                               const std::string& channel, bool stored) {
  test_support::ZipBuilder zip;
  if (stored) {
    for (const auto& [path, content] : files)
      zip.stored_file(path, content);
  } else {
    zip = test_support::builder_with_files(files);
  }
  // The zip has to be on disk before the next call, which hashes and measures that file.
  zip.write(zip_path);
  return release_for_package(id, version, files, zip_path, channel);
}

records::Release InstallFixture::release_for_package(const std::string& id,
                                                     const std::string& version,
                                                     const PackageFiles& files,
                                                     const fs::path& zip_path,
                                                     const std::string& channel) {
  records::Release release = test_support::release_with_files(files, id);
  release.title = "Game " + id;
  release.version = version;
  release.changelog = "Changes in " + version;
  // Digest and size come from the finished file, not from the list of contents, and the digest
  // also becomes part of the URL. An unreadable zip is a broken test setup, so it aborts the run.
  auto digest = platform::sha256_file(zip_path);
  if (!digest)
    std::abort();
  release.archiveSha256 = digest->sha256;
  release.archiveSize = digest->size;
  release.archiveUrl =
      origin() + "/distribution/" + channel + "/files/" + release.archiveSha256 + "/" + id + ".zip";
  return release;
}

TestPackage InstallFixture::make_package(const std::string& id, const std::string& version,
                                         const PackageFiles& files, const std::string& channel,
                                         bool stored) {
  // The counter rises before use, giving package-1.zip first, so each call has a file name of its
  // own. The file is only a stopover: its bytes are read into memory and it is deleted.
  const fs::path zip_path = dir_.path() / ("package-" + std::to_string(++packages_made_) + ".zip");
  records::Release release = write_package(id, version, files, zip_path, channel, stored);
  std::string bytes = read_file(zip_path);
  fs::remove(zip_path);
  return TestPackage{.release = std::move(release), .zip = std::move(bytes)};
}

void InstallFixture::host(const TestPackage& package) {
  server_.serve_bytes(archive_path(package.release), package.zip);
}

void InstallFixture::host_file(const records::Release& release, const fs::path& zip_path) {
  server_.serve_file(archive_path(release), zip_path);
}

// Only builds and signs the document, without serving it, so a test can alter the text or deliver
// it some other way. The publishing time is the same constant for each manifest, so the sequence
// is what marks one as newer.
std::string InstallFixture::sign(const std::string& channel, std::uint64_t sequence,
                                 const std::vector<records::Release>& games,
                                 const std::string& expires_at) const {
  records::Manifest manifest;
  manifest.schema = 1;
  manifest.channel = channel;
  manifest.sequence = sequence;
  manifest.publishedAt = kPublishedAt;
  manifest.expiresAt = expires_at;
  manifest.games = games;
  return test_support::sign_manifest(manifest, key_).document;
}

// Returns the exact text that was served, so a test can compare it with what the engine stores.
std::string InstallFixture::publish(const std::string& channel, std::uint64_t sequence,
                                    const std::vector<records::Release>& games,
                                    const std::string& expires_at) {
  std::string envelope = sign(channel, sequence, games, expires_at);
  server_.serve_bytes("/distribution/" + channel + "/feed.json", envelope);
  return envelope;
}

}  // namespace vantmoor::test_support
