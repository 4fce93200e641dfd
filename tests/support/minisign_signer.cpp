/*
 * Drives the minisign command-line tool through files in one temporary folder. The constructor
 * leaves the secret key there, and sign() depends on it: it writes the message beside the key,
 * runs the tool and reads back the signature file. A failed run ends the whole test process, so
 * callers have no error to check.
 */
#include "support/minisign_signer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vantmoor::test_support {
namespace {

// Runs the tool with stdin on /dev/null (no password prompt can wait) and aborts on failure.
void run_minisign(const std::vector<std::string>& arguments) {
  pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    std::vector<char*> argv;
    static std::string program = "minisign";
    argv.push_back(program.data());
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp("minisign", argv.data());
    // Reached only when execvp fails. Unlike exit(), _exit runs none of the exit handlers copied
    // from the parent, and 127 makes the parent abort below.
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "minisign failed (is Debian's minisign installed?)\n");
    std::abort();
  }
}

}  // namespace

MinisignSigner::MinisignSigner() {
  run_minisign({"-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
  public_key_file_ = read_file(dir_ / "key.pub");
}

std::string MinisignSigner::sign(std::string_view bytes, std::string_view trusted_comment,
                                 bool legacy) const {
  // Both names are fixed, so each call overwrites the files of the one before, and calls on one
  // signer must not overlap.
  auto message = dir_ / "message";
  auto signature = dir_ / "message.minisig";
  write_file(message, bytes);
  std::vector<std::string> arguments = {"-S",
                                        "-s",
                                        (dir_ / "key.sec").string(),
                                        "-m",
                                        message.string(),
                                        "-x",
                                        signature.string(),
                                        "-t",
                                        std::string(trusted_comment)};
  if (legacy)
    arguments.push_back("-l");
  run_minisign(arguments);
  return read_file(signature);
}

}  // namespace vantmoor::test_support
