/*
 * Proves an installed folder in two passes: the inventory's files are hashed in parallel, then the
 * folder is walked and its file names compared with the inventory. The first pass catches missing
 * and altered files, the second extra ones, and it runs only when the first succeeds. Threads in
 * the first pass share one index counter and one lowest-failure mark, so the reported fault does
 * not depend on scheduling.
 */
#include "engine/verify_installed.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "engine/game_paths.h"
#include "engine/path_text.h"
#include "platform/fs/file_digest.h"
#include "platform/fs/file_system.h"
#include "platform/worker_pool.h"
#include "storage/data_root_layout.h"

namespace vantmoor::engine {
namespace {

namespace fs = std::filesystem;

// One inventory file's check: the link guard, its digest and size.
Result<void> check_file(const records::ReleaseFile& entry, const fs::path& folder) {
  // The guard runs before the file is opened, so a link on the path is refused before anything is
  // read through it.
  const fs::path path = folder / entry.path;
  RETURN_IF_ERROR(storage::guard_launcher_path(path));
  ASSIGN_OR_RETURN(platform::FileDigest digest, platform::sha256_file(path));
  if (digest.sha256 != entry.sha256 || digest.size != entry.size)
    return Failure{std::string(INSTALLED_FILES_DAMAGED_MESSAGE)};
  return success();
}

// Checks every inventory file, several at once on the worker pool; the
// failure reported is the one of the earliest entry in inventory order, as a
// sequential pass would. The token is read before each file.
Result<void> check_inventory(const StageControl& control,
                             const std::vector<records::ReleaseFile>& inventory,
                             const fs::path& folder) {
  const std::size_t count = inventory.size();
  std::vector<std::optional<Failure>> failures(count);
  std::atomic<std::size_t> next{0};
  // Entries after a known failure need no work.
  std::atomic<std::size_t> first_failure{count};
  auto work = [&] {
    // The shared counter hands each index to exactly one thread, in ascending order; running past
    // count just ends that thread's loop.
    for (std::size_t i = next++; i < count; i = next++) {
      // Only later entries are skipped. With a failure known at 5, entry 7 is dropped but entry 3
      // is still checked, since it may fail too and would then be the one to report.
      if (i > first_failure.load())
        continue;
      Result<void> checked = control.check_cancelled();
      if (checked)
        checked = check_file(inventory[i], folder);
      if (!checked) {
        failures[i] = std::move(checked).failure();
        std::size_t known = first_failure.load();
        // Lowers the mark and never raises it: a failed exchange reloads known, so with 5 stored a
        // failure at 3 retries until it is in place, while one at 7 stops at once.
        while (i < known && !first_failure.compare_exchange_weak(known, i)) {
        }
      }
    }
  };
  platform::WorkerPool& workers = control.workers();
  // The calling thread works too, so 5 files on 8 threads need 4 helpers; an empty inventory needs
  // none, and the test keeps count - 1 from wrapping.
  const std::size_t helpers = std::min<std::size_t>(count > 0 ? count - 1 : 0, workers.threads());
  std::vector<platform::PoolTask<void>> tasks;
  tasks.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t)
    tasks.push_back(workers.submit(work));
  work();
  // The helpers use this function's locals by reference, so all must finish before it returns;
  // after that the failures can be read without a lock.
  for (platform::PoolTask<void>& task : tasks)
    task.get();  // one no worker started finds nothing left to do
  for (std::optional<Failure>& failure : failures)
    if (failure)
      return std::move(*failure);
  return success();
}

Result<void> collect_below(const fs::path& folder, const std::string& prefix,
                           std::set<std::string>& found) {
  ASSIGN_OR_RETURN(std::vector<platform::DirectoryEntry> entries, platform::list_directory(folder));
  for (const platform::DirectoryEntry& entry : entries) {
    const fs::path path = folder / entry.name;
    // Guarding before the kind is looked at means a link ends the walk instead of being descended
    // into or recorded as a file.
    RETURN_IF_ERROR(storage::guard_launcher_path(path));
    std::string relative = prefix + lossy_utf8(entry.name);
    if (entry.kind == platform::EntryKind::kDirectory) {
      RETURN_IF_ERROR(collect_below(path, relative + "/", found));
    } else {
      // Whatever is not a directory counts as a file here, so a socket or pipe also shows up as an
      // extra entry.
      found.insert(std::move(relative));
    }
  }
  return success();
}

}  // namespace

EngineResult<void> collect_files(const fs::path& root, const fs::path& folder,
                                 std::set<std::string>& found) {
  std::string prefix;
  // For folder root/a/b the prefix becomes "a/b/". Equal paths are left out because their relative
  // path is ".", which would put "./" before each name.
  if (folder != root) {
    for (const fs::path& part : folder.lexically_relative(root)) {
      prefix += lossy_utf8(part.native());
      prefix += '/';
    }
  }
  return collect_below(folder, prefix, found);
}

EngineResult<void> verify_version_folder(const StageControl& control,
                                         const std::vector<records::ReleaseFile>& inventory,
                                         const fs::path& folder) {
  RETURN_IF_ERROR(check_inventory(control, inventory, folder));
  std::set<std::string> found;
  RETURN_IF_ERROR(collect_files(folder, folder, found));
  std::set<std::string> expected;
  for (const records::ReleaseFile& entry : inventory)
    expected.insert(entry.path);
  // Comparing sets makes listing order irrelevant. Empty folders go unnoticed, since only files
  // are collected.
  if (found != expected)
    return Failure{std::string(UNAPPROVED_FILES_MESSAGE)};
  return success();
}

EngineResult<void> verify_installed_version(const Engine& engine, const records::Release& release) {
  ASSIGN_OR_RETURN(fs::path folder, version_folder(engine, release));
  return verify_version_folder(verification_stage_control(engine), release.files, folder);
}

}  // namespace vantmoor::engine
