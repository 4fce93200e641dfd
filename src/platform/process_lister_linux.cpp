#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <optional>
#include <string>

#include "platform/posix_call.h"
#include "platform/system_process_lister.h"
#include "platform/unique_fd.h"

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

// The target of the link /proc/<pid>/<name> ("exe", "cwd"), or nothing when
// the system does not reveal it (another user's process, a kernel thread, a
// process that just ended).
std::optional<std::filesystem::path> proc_link(const std::string& folder, const char* name) {
  const std::string link = folder + name;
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

// The arguments in /proc/<pid>/cmdline, each ended by a NUL (the last one
// may lack it where a process rewrote them); none when it cannot be read.
// `bytes` is a buffer reused from process to process.
std::vector<std::string> arguments_of(const std::string& folder, std::string& bytes) {
  const std::string name = folder + "cmdline";
  UniqueFd fd(retry_on_eintr([&] { return ::open(name.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd.valid())
    return {};
  constexpr std::size_t kChunk = 4096;
  bytes.clear();
  for (;;) {
    const std::size_t used = bytes.size();
    bytes.resize(used + kChunk);
    ssize_t length = retry_on_eintr([&] { return ::read(fd.get(), bytes.data() + used, kChunk); });
    if (length < 0)
      return {};
    bytes.resize(used + static_cast<std::size_t>(length));
    if (length == 0)
      break;
  }
  std::vector<std::string> arguments;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos)
      break;
    rest.remove_prefix(end + 1);
  }
  return arguments;
}

class ProcLister final : public ProcessLister {
 public:
  Result<std::vector<ProcessInfo>> snapshot() const override {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
      return errno_failure();
    std::vector<ProcessInfo> processes;
    std::string bytes;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(proc);
      if (entry == nullptr)
        break;
      auto pid = parse_pid(entry->d_name);
      if (!pid)
        continue;
      const std::string folder = "/proc/" + std::to_string(*pid) + "/";
      auto executable = proc_link(folder, "exe");
      if (!executable)
        continue;
      ProcessInfo process{.pid = *pid, .executable = std::move(*executable)};
      process.arguments = arguments_of(folder, bytes);
      if (auto working_folder = proc_link(folder, "cwd"))
        process.working_folder = std::move(*working_folder);
      processes.push_back(std::move(process));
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
