#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/game_mark.h"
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

// The whole of /proc/<pid>/<name> ("cmdline", "environ"), or nothing when it
// cannot be read (another user's process, one that just ended). `buffer` is
// reused from process to process and only grows, so that a read costs no
// clearing of it; the answer points into it. The system fills a read of
// these files up to the end, so a short one is the last: most take one read.
std::optional<std::string_view> read_proc_file(const std::string& folder, const char* name,
                                               std::string& buffer) {
  const std::string path = folder + name;
  UniqueFd fd(retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd.valid())
    return std::nullopt;
  if (buffer.size() < 16384)
    buffer.resize(16384);
  std::size_t used = 0;
  for (;;) {
    if (used == buffer.size())
      buffer.resize(buffer.size() * 2);
    ssize_t length = retry_on_eintr(
        [&] { return ::read(fd.get(), buffer.data() + used, buffer.size() - used); });
    if (length < 0)
      return std::nullopt;
    const std::size_t asked = buffer.size() - used;
    used += static_cast<std::size_t>(length);
    if (static_cast<std::size_t>(length) < asked)
      return std::string_view(buffer.data(), used);
  }
}

// The value of the first game mark among the NUL-ended entries of
// /proc/<pid>/environ (the environment the process was started with, as
// its own getenv would find it); none when there is none or it cannot be
// read.
std::optional<std::string> game_mark_of(const std::string& folder, std::string& bytes) {
  std::optional<std::string_view> environment = read_proc_file(folder, "environ", bytes);
  if (!environment)
    return std::nullopt;
  std::string_view rest = *environment;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    if (entry.size() > kGameMarkVariable.size() && entry.starts_with(kGameMarkVariable) &&
        entry[kGameMarkVariable.size()] == '=')
      return std::string(entry.substr(kGameMarkVariable.size() + 1));
    if (end == std::string_view::npos)
      break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The arguments in /proc/<pid>/cmdline, each ended by a NUL (the last one
// may lack it where a process rewrote them); none when it cannot be read.
std::vector<std::string> arguments_of(const std::string& folder, std::string& bytes) {
  std::optional<std::string_view> command_line = read_proc_file(folder, "cmdline", bytes);
  if (!command_line)
    return {};
  std::vector<std::string> arguments;
  std::string_view rest = *command_line;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos)
      break;
    rest.remove_prefix(end + 1);
  }
  return arguments;
}

// A process as the system reveals it: the folder its files are read from
// and its executable.
struct ReadableProcess {
  std::string folder;
  std::filesystem::path executable;
};

// /proc/<pid>/ itself, or, once the process's main thread has ended while
// others run on (its links and environment then read as absent), the folder
// of a live thread, /proc/<pid>/task/<tid>/, which shows the same process.
// Nothing when no thread reveals an executable: another user's process, a
// kernel thread, a process that just ended. Only a link that reads as absent
// costs a look at the threads, and only one of more than one thread (the
// threads folder counts two links and one a thread) a listing of them: few
// processes but kernel threads, all of one thread, read as absent.
std::optional<ReadableProcess> readable_process(std::uint32_t pid) {
  std::string folder = "/proc/" + std::to_string(pid) + "/";
  errno = 0;
  if (auto executable = proc_link(folder, "exe"))
    return ReadableProcess{std::move(folder), std::move(*executable)};
  if (errno != ENOENT)
    return std::nullopt;
  const std::string tasks_folder = folder + "task";
  struct stat tasks_info {};
  if (::stat(tasks_folder.c_str(), &tasks_info) != 0 || tasks_info.st_nlink < 4)
    return std::nullopt;
  DIR* tasks = ::opendir(tasks_folder.c_str());
  if (tasks == nullptr)
    return std::nullopt;
  std::optional<ReadableProcess> found;
  while (const dirent* entry = ::readdir(tasks)) {
    auto tid = parse_pid(entry->d_name);
    if (!tid || *tid == pid)
      continue;
    std::string task_folder = folder + "task/" + entry->d_name + "/";
    if (auto executable = proc_link(task_folder, "exe")) {
      found = ReadableProcess{std::move(task_folder), std::move(*executable)};
      break;
    }
  }
  ::closedir(tasks);
  return found;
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
      auto readable = readable_process(*pid);
      if (!readable)
        continue;
      const std::string& folder = readable->folder;
      ProcessInfo process{.pid = *pid, .executable = std::move(readable->executable)};
      process.game_mark = game_mark_of(folder, bytes);
      // Only a marked process's arguments and working folder ever count.
      if (process.game_mark) {
        process.arguments = arguments_of(folder, bytes);
        if (auto working_folder = proc_link(folder, "cwd"))
          process.working_folder = std::move(*working_folder);
      }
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
