// The package-side file calls below a registered data root: what extraction
// creates and the package it reads are reached beneath the root's descriptor,
// and a link anywhere on the way is refused with the link guard's message.
#include "platform/fs/package_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/fs/race_free_open.h"
#include "platform/zip_reader.h"
#include "support/resolution_modes.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace vantmoor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

class PackageFilesBeneathRoot : public test_support::ResolutionModeTest {
 protected:
  void SetUp() override {
    ResolutionModeTest::SetUp();
    if (IsSkipped())
      return;
    fs::create_directories(staging());
    fs::create_directory_symlink(outside.path(), staging() / "linked");
  }

  fs::path staging() const { return root / "games" / "demo" / "versions" / ".stage-x"; }

  TempDir root;
  TempDir outside;
};

TEST_P(PackageFilesBeneathRoot, ExtractionMakesFoldersAndNewFilesAndNeverFollowsALink) {
  RegisteredRoot registered = RegisteredRoot::open(root.path()).value();
  ExtractionFolder folder(staging());

  ASSERT_TRUE(folder.make_directories("levels/deep").ok());
  ASSERT_TRUE(folder.make_directories("levels").ok());  // an existing folder counts as made
  ASSERT_TRUE(folder.make_directories("").ok());
  for (const auto& [name, executable] :
       {std::pair{"levels/deep/2.dat", false}, {"game.exe", true}, {"levels/1.dat", false}}) {
    auto file = folder.create_new_file(name, executable);
    ASSERT_TRUE(file.ok()) << name << ": " << file.error();
    ASSERT_TRUE(file->append(name).ok());
    ASSERT_TRUE(file->close().ok());
    EXPECT_EQ(test_support::read_file(staging() / name), name);
    struct stat info {};
    ASSERT_EQ(::stat((staging() / name).c_str(), &info), 0);
    EXPECT_EQ((info.st_mode & S_IXUSR) != 0, executable) << name;
  }
  auto again = folder.create_new_file("levels/1.dat", false);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "File exists (os error 17)");

  // A link below the staging folder, on the way or in the last place.
  for (const char* relative : {"linked", "linked/sub"}) {
    auto made = folder.make_directories(relative);
    ASSERT_FALSE(made.ok()) << relative;
    EXPECT_EQ(made.error(), LINK_REFUSED_TEXT) << relative;
  }
  auto through = folder.create_new_file("linked/1.dat", false);
  ASSERT_FALSE(through.ok());
  EXPECT_EQ(through.error(), LINK_REFUSED_TEXT);
  EXPECT_TRUE(test_support::folder_names(outside.path()).empty());

  // The staging folder itself swapped for a link is refused before anything is made.
  fs::rename(staging(), root / "real-stage");
  fs::create_directory_symlink(outside.path(), staging());
  ExtractionFolder swapped(staging());
  auto refused = swapped.make_directories("levels");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), LINK_REFUSED_TEXT);
  EXPECT_TRUE(test_support::folder_names(outside.path()).empty());
}

TEST_P(PackageFilesBeneathRoot, ThePackageIsOpenedBeneathTheRoot) {
  fs::create_directories(root / "downloads");
  test_support::ZipBuilder().file("game.exe", "MZ").write(root / "downloads" / "p.part");
  test_support::ZipBuilder().file("game.exe", "MZ").write(outside / "p.part");
  fs::create_directory_symlink(outside.path(), root / "linked-downloads");
  RegisteredRoot registered = RegisteredRoot::open(root.path()).value();

  auto archive = ZipArchive::open_file(root / "downloads" / "p.part");
  ASSERT_TRUE(archive.ok()) << archive.error();
  auto read = archive->read_directory(1);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, DirectoryRead::kRead);
  EXPECT_EQ(archive->entry_count(), 1u);
  auto linked = ZipArchive::open_file(root / "linked-downloads" / "p.part");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(), LINK_REFUSED_TEXT);
}

INSTANTIATE_TEST_SUITE_P(BothResolutions, PackageFilesBeneathRoot, ::testing::Bool(),
                         test_support::resolution_mode_name);

}  // namespace
}  // namespace vantmoor::platform
