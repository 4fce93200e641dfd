// A local demo distribution: a loopback HTTPS server with its own CA, a demo
// release key, and two small signed demo games, made with the test support
// code. It stands in for the build's distribution host: every address it
// publishes names that host, and its certificate is issued for it. It writes
// the settings that route a test build's connections to that host here as
// shell assignments, then serves until it is stopped (SIGINT, SIGTERM, or SIGHUP
// when its terminal closes), and removes its files.
//
//   vantmoor_demo_distribution <settings-file> <lantern-program> <ember-program> [piece-delay-ms]
//
// piece-delay-ms slows the package downloads down (64 KiB per piece) so that
// the launcher's progress can be watched.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "platform/sha256.h"
#include "support/loopback_server.h"
#include "support/package_fixture.h"
#include "support/temp_dir.h"
#include "support/test_signing.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace vantmoor;

// The address a shipped launcher would request for `path`.
std::string distribution_url(const std::string& path) {
  return std::string("https://") + build::kDistributionHost + path;
}

volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) {
  stop_requested = 1;
}

struct DemoGame {
  std::string id;
  std::string title;
  std::string version;               // on the stable channel
  std::string experimental_version;  // a newer build on the experimental channel
  std::string executable;            // the package's file name for the program
  fs::path program;                  // the built program
  std::string description;
  std::string changelog;
};

// Bytes that do not compress, so the download takes a few pieces.
std::string filler(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes)
    c = static_cast<char>(random() & 0xff);
  return bytes;
}

// Serves the game's package under the channel's content address.
records::Release publish_game(test_support::LoopbackServer& server, const std::string& channel,
                              const DemoGame& game, const fs::path& folder, int piece_delay_ms,
                              unsigned seed) {
  const std::string version = channel == "experimental" ? game.experimental_version : game.version;
  test_support::PackageFiles files = {
      {game.executable, test_support::read_file(game.program)},
      {"README.txt", game.title + " " + version + ": a demo game of the local distribution.\n"},
      {"data/world.bin", filler(std::size_t{2} << 20, seed)},
  };
  records::Release release = test_support::release_with_files(files, game.id);
  release.title = game.title;
  release.version = version;
  release.executable = game.executable;
  release.changelog = game.changelog;
  release.listing = records::Listing{.earlyAccess = false,
                                     .description = game.description,
                                     .requirements = std::string("Any Linux desktop"),
                                     .screenshots = {}};
  const fs::path zip = folder / (channel + "-" + game.id + ".zip");
  test_support::builder_with_files(files).write(zip);
  std::string bytes = test_support::read_file(zip);
  const std::string path =
      "/distribution/" + channel + "/files/" + platform::sha256_hex(bytes) + "/" + game.id + ".zip";
  test_support::set_package(release, zip, distribution_url(path));
  test_support::ScriptedResponse response;
  response.body = std::move(bytes);
  response.headers = {{"Content-Type", "application/zip"}};
  if (piece_delay_ms > 0) {
    response.piece_size = 64 * 1024;
    response.piece_delay = std::chrono::milliseconds(piece_delay_ms);
  }
  server.script(path, response);
  return release;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: " << argv[0]
              << " <settings-file> <lantern-program> <ember-program> [piece-delay-ms]\n";
    return 2;
  }
  const fs::path settings_file = argv[1];
  const int piece_delay_ms = argc > 4 ? std::atoi(argv[4]) : 40;
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  std::signal(SIGHUP, request_stop);

  test_support::TempDir work;
  test_support::LoopbackServer server(test_support::LoopbackServer::Scheme::kHttps);
  const test_support::TestKey key = test_support::make_test_key(42);

  const std::vector<DemoGame> games = {
      {"lantern-keep", "Lantern Keep", "1.2.0", "1.3.0-beta.1", "lantern-keep.exe", argv[2],
       "Keep the lantern lit through the long night. Your progress is saved beside the game, in "
       "its own player-data folder.",
       "Brighter lanterns and a save file that survives updates."},
      {"ember-trail", "Ember Trail", "0.9.1", "0.10.0-beta.1", "ember-trail.exe", argv[3],
       "A short walk along a warm trail.", "First public build."},
  };
  // Both channels offer the same games, each from its own content addresses;
  // the experimental builds are other versions, so that a game installed from
  // one channel has an update on the other.
  for (const std::string channel : {"stable", "experimental"}) {
    std::vector<records::Release> releases;
    for (unsigned i = 0; i < games.size(); ++i)
      releases.push_back(
          publish_game(server, channel, games[i], work.path(), piece_delay_ms, i + 1));
    server.serve_bytes(
        "/distribution/" + channel + "/feed.json",
        test_support::sign_payload(
            test_support::manifest_json(test_support::test_manifest(releases, channel)), key));
  }
  // The launcher's own feed offers the version that runs: no launcher update.
  server.serve_bytes("/distribution/launcher/feed.json",
                     R"({"version":"0.2.7","notes":null,"url":")" +
                         distribution_url("/distribution/launcher/files/" + std::string(64, '0') +
                                          "/vantmoor-games-setup.exe") +
                         R"(","signature":""})");
  // The CA lives as long as this program; the launcher reads it at each request.
  std::ofstream out(settings_file, std::ios::trunc);
  out << "VANTMOOR_TEST_DISTRIBUTION_ADDRESS=127.0.0.1:" << server.port() << "\n"
      << "VANTMOOR_TEST_CA_FILE=" << test_support::LoopbackServer::ca_file().string() << "\n"
      << "VANTMOOR_TEST_RELEASE_KEY=" << key.public_key_text() << "\n";
  out.close();
  std::cout << "Demo distribution for " << distribution_url("") << " at " << server.url("")
            << " (Lantern Keep, Ember Trail)" << std::endl;

  while (stop_requested == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
