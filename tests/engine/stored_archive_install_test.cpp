// Packages holding a ZIP stored inside them, made by the tools publishers
// use (python's zipfile and the zip command), installed for real: a signed
// feed and the package over the loopback HTTPS origin, the engine's install
// pipeline. A stored ZIP brings its own end record, and the offsets it names
// count from its own start; neither is a reason to refuse the package.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/feed_check.h"
#include "engine/install_pipeline.h"
#include "support/install_fixture.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;
using test_support::InstallFixture;
using test_support::PackageFiles;
using test_support::read_file;
using test_support::write_file;

// Runs `argv` in `folder`, its output discarded; its exit status, -1 when it
// did not start or did not exit.
int run_tool(const std::vector<std::string>& argv, const fs::path& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0)
    return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A ZIP of `count` small entries ("e00000.txt", ...), or one stored entry
// "b" of `count` bytes when "padded" follows.
constexpr const char* kPythonInner = R"(
import sys, zipfile
path, count = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
    if sys.argv[3:] == ['padded']:
        z.writestr(zipfile.ZipInfo('b'), b'p' * count)
    else:
        for i in range(count):
            z.writestr('e%05d.txt' % i, 'entry %d' % i)
)";

// A package of the files named, in that order: deflated, but ZIPs stored.
constexpr const char* kPythonPackage = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name in sys.argv[2:]:
        z.write(name, compress_type=zipfile.ZIP_STORED if name.endswith('.zip') else None)
)";

enum class Tool { kPython, kZip };

const PackageFiles kGameFiles = {
    {"game.exe", "MZ pretend program"},
    {"levels/1.dat", std::string(3000, 'L')},
    {"levels/deep/2.dat", "second level"},
    {"readme.md", "read me"},
};

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i > 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
  return value;
}

// The directory offset a ZIP's end record states, counted from the ZIP's
// start (the record is the ZIP's last 22 bytes: these tools write no comment).
std::uint32_t directory_offset(const std::string& zip) {
  return u32_at(zip, zip.size() - 6);
}

class StoredArchiveInstallTest : public ::testing::Test {
 protected:
  fs::path folder(const std::string& name) {
    const fs::path path = fixture_.root() / "packers" / name;
    fs::create_directories(path);
    return path;
  }

  // Writes the game files into `work` for a packer to read.
  void write_game_files(const fs::path& work) {
    for (const auto& [path, content] : kGameFiles) {
      fs::create_directories((work / path).parent_path());
      write_file(work / path, content);
    }
  }

  // Makes `zip_name` under `work` of `entries` entries with `tool`.
  void make_inner(Tool tool, int entries, const fs::path& work, const std::string& zip_name,
                  bool padded = false) {
    fs::create_directories((work / zip_name).parent_path());
    if (tool == Tool::kPython) {
      std::vector<std::string> argv = {"python3", "-c", kPythonInner, zip_name,
                                       std::to_string(entries)};
      if (padded)
        argv.push_back("padded");
      ASSERT_EQ(run_tool(argv, work), 0) << "python3 making " << zip_name;
      return;
    }
    // The zip command over a folder of the entries: the folder's own entry too.
    const fs::path inner = work / ("inner-" + fs::path(zip_name).stem().string());
    fs::create_directories(inner / "pack");
    for (int i = 0; i < entries; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "e%05d.txt", i);
      write_file(inner / "pack" / name, "entry " + std::to_string(i));
    }
    ASSERT_EQ(run_tool({"zip", "-r", "pack.zip", "pack"}, inner), 0) << "zip making " << zip_name;
    fs::rename(inner / "pack.zip", work / zip_name);
  }

  // Packs the files named, in order, with `tool`'s defaults; the signed files.
  PackageFiles pack(Tool tool, const fs::path& work, const std::vector<std::string>& names) {
    std::vector<std::string> argv;
    if (tool == Tool::kPython)
      argv = {"python3", "-c", kPythonPackage, "package.zip"};
    else
      argv = {"zip", "package.zip"};
    argv.insert(argv.end(), names.begin(), names.end());
    EXPECT_EQ(run_tool(argv, work), 0) << "packing with " << argv.front();
    PackageFiles files;
    for (const std::string& name : names)
      files.push_back({name, read_file(work / name)});
    return files;
  }

  InstallFixture fixture_;
};

std::vector<std::string> game_file_names() {
  std::vector<std::string> names;
  for (const auto& [path, content] : kGameFiles)
    names.push_back(path);
  return names;
}

TEST_F(StoredArchiveInstallTest, PackagesHoldingStoredZipsInstall) {
  // 4 game files and a ZIP: 5 signed files allow 200 entries, fewer than the
  // stored ZIP holds. Packers keep a .zip member stored (the zip command by
  // default), so its end record, stating its own count, lies in the
  // package's last 64 KiB whenever it is among the last files or the package
  // is small.
  enum Layout { kAsMade, kUnder64KiB, kLinedUp };  // what the test checks of the package
  struct Row {
    const char* name;
    std::function<std::vector<std::string>(const fs::path& work)> make;  // the files, in order
    Tool packer;
    Layout layout = kAsMade;
  };
  const auto stored_last = [this](Tool tool, int entries) {
    return [this, tool, entries](const fs::path& work) {
      make_inner(tool, entries, work, "mods/pack.zip");
      std::vector<std::string> names = game_file_names();
      names.push_back("mods/pack.zip");
      return names;
    };
  };
  // `count` stored ZIPs of a few entries each after the game files.
  const auto stored_many = [this](Tool tool, int count) {
    return [this, tool, count](const fs::path& work) {
      std::vector<std::string> names = game_file_names();
      for (int i = 0; i < count; ++i) {
        const std::string name = "mods/pack" + std::to_string(i) + ".zip";
        make_inner(tool, 3 + i, work, name);
        names.push_back(name);
      }
      return names;
    };
  };
  const Row rows[] = {
      {"python: a stored ZIP of 500 entries, the last file", stored_last(Tool::kPython, 500),
       Tool::kPython},
      {"python: a stored ZIP of 5,000 entries, the last file", stored_last(Tool::kPython, 5000),
       Tool::kPython},
      {"zip: a stored ZIP of 500 entries, the last file", stored_last(Tool::kZip, 500), Tool::kZip},
      {"zip: a stored ZIP of 5,000 entries, the last file", stored_last(Tool::kZip, 5000),
       Tool::kZip},
      // More than 65,535 entries: the stored ZIP ends in its ZIP64 form.
      {"python: a stored ZIP of 70,000 entries, the last file", stored_last(Tool::kPython, 70000),
       Tool::kPython},
      {"zip: a stored ZIP of 70,000 entries, the last file", stored_last(Tool::kZip, 70000),
       Tool::kZip},
      {"python: thirty stored ZIPs, the last files", stored_many(Tool::kPython, 30), Tool::kPython},
      {"zip: thirty stored ZIPs, the last files", stored_many(Tool::kZip, 30), Tool::kZip},
      {"zip: a stored ZIP of 500 entries, the first file of a package under 64 KiB",
       [this](const fs::path& work) {
         make_inner(Tool::kPython, 500, work, "mods/pack.zip");
         std::vector<std::string> names = {"mods/pack.zip"};
         for (const std::string& name : game_file_names())
           names.push_back(name);
         return names;
       },
       Tool::kZip, kUnder64KiB},
      // The second ZIP's own directory offset, counted from its start, is
      // where the first ZIP's directory begins in the package: its record
      // names a central header there.
      {"python: two stored ZIPs, the second's directory offset on the first's central header",
       [this](const fs::path& work) {
         make_inner(Tool::kPython, 3, work, "mods/a.zip");
         // The first file: its data begins after a 30-byte local header and
         // its name (python writes no extra field).
         const std::uint64_t first_directory = 30 + std::string("mods/a.zip").size() +
                                               directory_offset(read_file(work / "mods/a.zip"));
         // One stored entry "b" padded so that the directory follows at that offset.
         make_inner(Tool::kPython, static_cast<int>(first_directory - 30 - 1), work, "mods/b.zip",
                    true);
         std::vector<std::string> names = {"mods/a.zip"};
         for (const std::string& name : game_file_names())
           names.push_back(name);
         names.push_back("mods/b.zip");
         return names;
       },
       Tool::kPython, kLinedUp},
  };

  std::vector<records::Release> releases;
  std::vector<PackageFiles> signed_files;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const fs::path work = folder("row" + std::to_string(i));
    write_game_files(work);
    const std::vector<std::string> names = rows[i].make(work);
    signed_files.push_back(pack(rows[i].packer, work, names));
    const std::string package = read_file(work / "package.zip");
    if (rows[i].layout == kUnder64KiB) {
      EXPECT_LT(package.size(), 64u * 1024);
    }
    if (rows[i].layout == kLinedUp) {
      const std::string second = read_file(work / "mods/b.zip");
      EXPECT_EQ(package.substr(directory_offset(second), 4), std::string("PK\x01\x02", 4));
    }
    releases.push_back(fixture_.release_for_package("stored" + std::to_string(i), "1.0",
                                                    signed_files.back(), work / "package.zip"));
    fixture_.host_file(releases.back(), work / "package.zip");
  }
  fixture_.publish("stable", 1, releases);
  auto checked = check_updates_task(fixture_.engine());
  ASSERT_TRUE(checked) << checked.error();

  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const records::Release& release = releases[i];
    auto view = install_game_task(fixture_.engine(), release.id);
    EXPECT_EQ(view ? "installed" : view.error(), "installed");  // every row reports its answer
    if (!view)
      continue;
    const fs::path installed =
        fixture_.root() / "games" / release.id / "versions" / release.archiveSha256;
    for (const auto& [path, content] : signed_files[i])
      EXPECT_EQ(read_file(installed / path), content) << path;
  }
}

}  // namespace
}  // namespace vantmoor::engine
