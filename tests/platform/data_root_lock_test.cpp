/*
 * Checks on real files that a data root's lock admits one holder at a time, keeps the file's bytes
 * and refuses anything but a regular file. Opening and locking are separate steps: open only gives
 * an object, and try_lock then takes the lock or fails at once.
 */
#include "platform/fs/data_root_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <optional>

#include "platform/system_error.h"
#include "support/temp_dir.h"

namespace vantmoor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

TEST(DataRootLock, SecondHolderIsRefusedAtOnceUntilTheFirstGoesAway) {
  TempDir temp;
  fs::path path = temp / "launcher.lock";
  // Held in an optional so that the first holder can be destroyed in the middle of the test.
  std::optional<DataRootLock> first(DataRootLock::open(path).value());
  ASSERT_TRUE(first->try_lock());

  // Both holders live in one process, so the lock has to tell two opens apart and not just two
  // processes.
  auto second = DataRootLock::open(path);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->try_lock());

  first.reset();
  EXPECT_TRUE(second->try_lock());
}

TEST(DataRootLock, OpensWithoutTruncatingAndRefusesALink) {
  TempDir temp;
  write_file(temp / "launcher.lock", "left by someone");
  auto lock = DataRootLock::open(temp / "launcher.lock");
  ASSERT_TRUE(lock.ok());
  EXPECT_TRUE(lock->try_lock());
  EXPECT_EQ(read_file(temp / "launcher.lock"), "left by someone");

  // The target does not exist: an open that followed the link and created the file would leave
  // "elsewhere" behind.
  fs::create_symlink(temp / "elsewhere", temp / "linked.lock");
  auto linked = DataRootLock::open(temp / "linked.lock");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(), system_error_text(ELOOP));
  EXPECT_FALSE(fs::exists(temp / "elsewhere"));
}

TEST(DataRootLock, RefusesAFifoOrDeviceInPlaceOfTheLockFile) {
  TempDir temp;
  ASSERT_EQ(::mkfifo((temp / "fifo.lock").c_str(), 0600), 0);
  auto fifo = DataRootLock::open(temp / "fifo.lock");
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error(), system_error_text(EINVAL));

  // A character device like /dev/null; making one needs the right to.
  if (::mknod((temp / "device.lock").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0)
    GTEST_SKIP() << "no device node can be made here";
  auto device = DataRootLock::open(temp / "device.lock");
  ASSERT_FALSE(device.ok());
  EXPECT_EQ(device.error(), system_error_text(EINVAL));
}

}  // namespace
}  // namespace vantmoor::platform
