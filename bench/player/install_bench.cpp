/*
 * Times a whole install through the engine against a shell chain that downloads, syncs, hashes and
 * unpacks the same package from the same server. InstallSetup publishes a signed feed and runs the
 * feed check once, untimed; after that every engine run first forgets the previous install, and
 * every chain run works in a new temporary folder.
 */
#include <unistd.h>

#include "engine/feed_check.h"
#include "engine/install_pipeline.h"
#include "player/package_benches.h"
#include "records/persistent_state.h"
#include "storage/data_root_layout.h"
#include "support/test_engine.h"
#include "support/test_signing.h"

namespace vantmoor::bench {

namespace fs = std::filesystem;

namespace {

// An engine over a fresh data root whose distribution is the bench server,
// with the package's release in its checked catalog.
struct InstallSetup {
  // The order of these fields matters: feed_file and root are built from dir, and engine, declared
  // last, is destroyed first, while the folder it works in still exists.
  test_support::TempDir dir;
  fs::path feed_file = dir / "feed.json";
  fs::path root = dir / "root";
  records::Release release;
  std::shared_ptr<engine::Engine> engine;

  InstallSetup(ServerProcess& server, const PlayerPackage& package) : release(package.release) {
    const std::string origin = server.origin();
    // The address has to be set before the manifest is made below, since the signed document
    // carries this release. It changes the setup's own copy, not the caller's package.
    release.archiveUrl = server.serve(
        "/distribution/stable/files/" + release.archiveSha256 + "/bench.zip", package.zip);
    const test_support::TestKey key = test_support::make_test_key(7);
    test_support::write_file(feed_file, test_support::sign_manifest(
                                            test_support::test_manifest({release}, "stable"), key)
                                            .document);
    server.serve("/distribution/stable/feed.json", feed_file);

    engine::EngineServices services = test_support::test_services();
    services.deployment.distribution_origin = origin;
    // The {channel} part stays literal here; the feed is served under "stable", the channel chosen
    // in the state below.
    services.deployment.release_endpoint = origin + "/distribution/{channel}/feed.json";
    services.http.ca_file = server.ca_file().string();
    records::PersistentState state = test_support::fresh_state();
    state.settings.channel = "stable";
    state.settings.releaseEndpoint = origin + "/distribution/{channel}/feed.json";
    fs::create_directory(root);
    // The engine gets the public half of the key that signed the feed.
    engine = test_support::make_test_engine(root, std::move(state), services, key.public_key);
    require_success("feed check", engine::check_updates_task(*engine));
  }

  // Back to a data root where the game was never installed.
  void forget_install() {
    fs::remove_all(root / "games" / "bench");
    fs::remove_all(root / "approvals");
    fs::create_directory(root / "approvals");
    fs::remove(storage::part_file_path(root, release.archiveSha256));
    // Deleting the folders is not enough, as the engine also keeps its list of installed games in
    // memory. The catalog from the feed check is left alone, so no new check is needed.
    engine->state().lock()->installed.clear();
  }
};

}  // namespace

Outcome bench_install(ServerProcess& server, const PlayerPackage& package, int pairs) {
  InstallSetup setup(server, package);
  const std::string ca = server.ca_file().string();
  auto ours = [&] {
    setup.forget_install();
    ::sync();
    return time_call("install", [&] { return engine::install_game_task(*setup.engine, "bench"); });
  };
  auto chain = [&] {
    test_support::TempDir work;
    const std::string zip = (work / "p.zip").string();
    const std::string out = (work / "out").string();
    ::sync();
    // The steps are joined by semicolons, so set -e is what stops the chain when curl, a sync of
    // the package or unzip fails. Both the package and the unpacked files are synced within the
    // timed command.
    return run_shell("set -e; curl -sf --cacert '" + ca + "' -o '" + zip + "' '" +
                     setup.release.archiveUrl + "'; sync '" + zip + "'; sha256sum '" + zip +
                     "' >/dev/null; unzip -q '" + zip + "' -d '" + out + "'; find '" + out +
                     "' -type f -print0 | xargs -0 sync; find '" + out +
                     "' -type f -print0 | xargs -0 sha256sum >/dev/null");
  };
  Outcome outcome = run_pairs(
      {"install 1 GiB", "curl + sync + sha256sum, unzip + sync + sha256sum of every file", 0.35},
      pairs, ours, chain);
  setup.forget_install();
  return outcome;
}

}  // namespace vantmoor::bench
