#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <optional>
#include <string>

#include "platform/posix_call.h"
#include "platform/system_process_lister.h"

namespace vantmoor::platform {

namespace {

// A /proc entry names a process when it is all decimal digits.
std::optional<std::uint32_t> parse_pid(const char* name) {
  std::string_view text(name);
  std::uint32_t pid = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size() || text.empty())
    return std::nullopt;
  return pid;
}

// The target of /proc/<pid>/exe, or nothing when the system does not reveal
// it (another user's process, a kernel thread, a process that just ended).
std::optional<std::filesystem::path> executable_of(std::uint32_t pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(PATH_MAX, '\0');
  for (;;) {
    ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0)
      return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return std::filesystem::path(target);
    }
    target.resize(target.size() * 2);  // possibly cut: try a larger buffer
  }
}

class ProcLister final : public ProcessLister {
 public:
  Result<std::vector<ProcessInfo>> snapshot() const override {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
      return errno_failure();
    std::vector<ProcessInfo> processes;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(proc);
      if (entry == nullptr)
        break;
      auto pid = parse_pid(entry->d_name);
      if (!pid)
        continue;
      if (auto executable = executable_of(*pid))
        processes.push_back(ProcessInfo{.pid = *pid, .executable = std::move(*executable)});
    }
    int read_error = errno;
    ::closedir(proc);
    if (read_error != 0)
      return errno_failure(read_error);
    return processes;
  }
};

}  // namespace

std::shared_ptr<const ProcessLister> system_process_lister() {
  static const auto lister = std::make_shared<const ProcLister>();
  return lister;
}

}  // namespace vantmoor::platform
