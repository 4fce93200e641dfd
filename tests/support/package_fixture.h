// A signed-inventory release and its package, made together for tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "records/feed_records.h"
#include "support/zip_builder.h"

namespace vantmoor::test_support {

using PackageFiles = std::vector<std::pair<std::string, std::string>>;  // path, content

// A release that passes the release rules, whose inventory lists `files` with
// their real sizes and digests; the executable is the first ".exe" file (or the
// first file). archiveUrl, archiveSha256 and archiveSize describe no package
// until set_package() fills them in.
records::Release release_with_files(const PackageFiles& files, const std::string& id = "demo");

// A ZIP builder already holding `files` as deflated entries, in order.
ZipBuilder builder_with_files(const PackageFiles& files);

// Fills in the package's size and digest from the file at `zip`, and the address.
void set_package(records::Release& release, const std::filesystem::path& zip,
                 const std::string& url);

}  // namespace vantmoor::test_support
