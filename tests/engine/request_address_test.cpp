// The feed check and the package download fetch exactly the address the
// address rules accepted, never a different reading of the text it came from.
// Two servers listen, on 127.0.0.1 and 127.0.0.2; each text below is checked
// as an address on 127.0.0.1, while a careless reading of it points at the
// second server or at another path.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/download_package.h"
#include "engine/feed_check.h"
#include "engine/stage_control.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"

namespace vantmoor::engine {
namespace {

using test_support::LoopbackServer;

struct AddressCase {
  const char* name;
  // "{s}" stands for the scheme, "{1}" and "{2}" for the authorities of the
  // two servers, "{port1}" for the first one's port.
  std::string text;
  // The path (and query) the first server must receive, decoded as it logs it.
  std::string expected_target;
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class RequestAddressTest : public ::testing::TestWithParam<LoopbackServer::Scheme> {
 protected:
  RequestAddressTest() : checked_(GetParam(), "127.0.0.1"), other_(GetParam(), "127.0.0.2") {}

  std::string scheme() const {
    return GetParam() == LoopbackServer::Scheme::kHttps ? "https" : "http";
  }
  std::string expand(const std::string& text) const {
    std::string out = replace_all(text, "{s}", scheme());
    out = replace_all(out, "{port1}", std::to_string(checked_.port()));
    out = replace_all(out, "{1}", "127.0.0.1:" + std::to_string(checked_.port()));
    return replace_all(out, "{2}", "127.0.0.2:" + std::to_string(other_.port()));
  }

  std::shared_ptr<Engine> make_engine(const std::filesystem::path& root) const {
    EngineServices services = test_support::test_services();
    services.http.ca_file = LoopbackServer::ca_file().string();
    services.http.connect_timeout = std::chrono::seconds(5);
    services.http.timeout = std::chrono::seconds(5);
    return test_support::make_test_engine(root, test_support::fresh_state(), services);
  }

  // Runs one fetch of `address` and answers what each server received.
  void expect_only_checked_host(const AddressCase& c,
                                const std::function<void(Engine&, const std::string&)>& fetch) {
    const std::string address = expand(c.text);
    test_support::TempDir root;
    auto engine = make_engine(root.path());
    const std::size_t before = checked_.requests().size();
    const std::size_t other_before = other_.requests().size();
    fetch(*engine, address);
    EXPECT_EQ(other_.requests().size(), other_before)
        << c.name << ": " << address << " reached 127.0.0.2";
    auto received = checked_.requests();
    ASSERT_EQ(received.size(), before + 1) << c.name << ": " << address;
    EXPECT_EQ(received.back().path, expand(c.expected_target)) << c.name << ": " << address;
  }

  LoopbackServer checked_;
  LoopbackServer other_;
};

const AddressCase kCases[] = {
    {"backslash ends the authority", "{s}://{1}\\@{2}/feed.json", "/@{2}/feed.json"},
    {"backslashes as slashes", "{s}:\\\\{1}\\@{2}\\feed.json", "/@{2}/feed.json"},
    {"surrounding blanks", "  {s}://{1}/feed.json\t", "/feed.json"},
    {"tab and newline inside", "{s}://{1}/fe\ted\n.json", "/feed.json"},
    {"encoded dot segments", "{s}://{1}/a/%2e%2E/feed.json", "/feed.json"},
    {"short IPv4 form", "{s}://127.1:{port1}/feed.json", "/feed.json"},
    {"query kept", "{s}://{1}/feed.json?x=\\@{2}", "/feed.json"},
};

TEST_P(RequestAddressTest, TheFeedCheckFetchesTheCheckedAddress) {
  for (const AddressCase& c : kCases) {
    expect_only_checked_host(c, [](Engine& engine, const std::string& address) {
      engine.state().lock()->settings.releaseEndpoint = address;
      (void)check_updates_task(engine);
    });
  }
}

TEST_P(RequestAddressTest, ThePackageDownloadFetchesTheCheckedAddress) {
  for (const AddressCase& c : kCases) {
    expect_only_checked_host(c, [](Engine& engine, const std::string& address) {
      records::Release release;
      release.id = "demo";
      release.title = "Demo";
      release.archiveSize = 10;
      release.archiveUrl = address;
      (void)download_package(operation_stage_control(engine, release), engine.services().http,
                             release, engine.data_root() / "downloads" / "demo.part");
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, RequestAddressTest,
                         ::testing::Values(LoopbackServer::Scheme::kHttp,
                                           LoopbackServer::Scheme::kHttps),
                         [](const auto& info) {
                           return info.param == LoopbackServer::Scheme::kHttps ? "Https" : "Http";
                         });

}  // namespace
}  // namespace vantmoor::engine
