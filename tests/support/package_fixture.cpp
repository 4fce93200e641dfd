/*
 * Builds a release record and a ZIP builder from the same list of paths and contents, so that
 * inventory and package agree. The archive fields start as placeholders, because the ZIP's size
 * and digest exist only once it is written; set_package() then replaces them.
 */
#include "support/package_fixture.h"

#include <fstream>
#include <iterator>

#include "platform/sha256.h"

namespace vantmoor::test_support {

records::Release release_with_files(const PackageFiles& files, const std::string& id) {
  records::Release release;
  release.id = id;
  release.title = "Example Quest";
  release.version = "1.0.0";
  release.protocol = "portable-v1";
  release.adapter = "windows-portable";
  release.archiveSha256 = std::string(64, '0');
  release.archiveSize = 1;
  release.archiveUrl =
      "https://127.0.0.1/distribution/stable/files/" + release.archiveSha256 + "/" + id + ".zip";
  for (const auto& [path, content] : files) {
    release.files.push_back({path, platform::sha256_hex(content), content.size()});
    release.unpackedSize += content.size();
    // The first match wins: "readme.txt", "bin/game.exe", "tool.exe" gives "bin/game.exe". The
    // match is case-sensitive, and a bare ".exe" is too short to count.
    if (release.executable.empty() && path.size() > 4 && path.ends_with(".exe"))
      release.executable = path;
  }
  if (release.executable.empty() && !files.empty())
    release.executable = files.front().first;
  return release;
}

ZipBuilder builder_with_files(const PackageFiles& files) {
  ZipBuilder builder;
  for (const auto& [path, content] : files)
    builder.file(path, content);
  return builder;
}

void set_package(records::Release& release, const std::filesystem::path& zip,
                 const std::string& url) {
  // Size and digest come from the same read, so they describe the same bytes. A file that cannot
  // be opened reads as empty.
  std::ifstream in(zip, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  release.archiveSize = bytes.size();
  release.archiveSha256 = platform::sha256_hex(bytes);
  release.archiveUrl = url;
}

}  // namespace vantmoor::test_support
