/*
 * Runs the server as a child whose standard input and output are two pipes, and talks to it in
 * lines of text. The constructor reads a greeting of two lines; after that, serve writes one
 * command and waits for its one answer, so commands and replies stay in step. The destructor
 * closes the pipes before it waits for the child to exit.
 */
#include "player/server_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace vantmoor::bench {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench server: %s\n", what.c_str());
  std::abort();
}

// The server program sits beside this one.
fs::path server_program() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "vantmoor_bench_server";
}

}  // namespace

ServerProcess::ServerProcess() {
  int in[2];
  int out[2];
  // The child keeps only descriptors 0 and 1, since dup2 clears O_CLOEXEC on the copies. Without
  // the flag it would inherit the write end of its own input and never see it end, and the
  // destructor would wait forever.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
    fail("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string program = server_program().string();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
    fail("cannot start " + program);
  // The parent's copies of the child's ends go too: with out[1] still open here, read_line would
  // get no EOF after the server ends.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  to_server_ = ::fdopen(in[1], "w");
  from_server_ = ::fdopen(out[0], "r");
  const std::string origin = read_line();
  const std::string ca = read_line();
  if (origin.rfind("origin ", 0) != 0 || ca.rfind("ca ", 0) != 0)
    fail("unexpected greeting");
  origin_ = origin.substr(7);
  ca_file_ = ca.substr(3);
}

ServerProcess::~ServerProcess() {
  // Closing its input ends the server, which removes its CA folder.
  std::fclose(to_server_);
  std::fclose(from_server_);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string ServerProcess::read_line() {
  std::string line;
  // c stays an int so that EOF differs from every byte value.
  for (int c = std::fgetc(from_server_); c != '\n'; c = std::fgetc(from_server_)) {
    if (c == EOF)
      fail("the server ended");
    line.push_back(static_cast<char>(c));
  }
  return line;
}

std::string ServerProcess::serve(const std::string& url_path, const fs::path& file) {
  std::fprintf(to_server_, "file %s %s\n", url_path.c_str(), file.c_str());
  // The stream to a pipe is buffered; without the flush the command could stay here while
  // read_line waits for its answer.
  std::fflush(to_server_);
  if (read_line() != "ok")
    fail("serve refused");
  return origin_ + url_path;
}

}  // namespace vantmoor::bench
