// The package server of the benchmarks, started as a child process
// (vantmoor_bench_server beside the benchmark program) and stopped with it.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace vantmoor::bench {

class ServerProcess {
 public:
  // Starts the server; aborts the run when it does not come up.
  ServerProcess();
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // "https://127.0.0.1:<port>"
  const std::string& origin() const { return origin_; }
  // The CA certificate the server's certificate chains to.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // Serves `file` at `url_path`; answers the full address.
  std::string serve(const std::string& url_path, const std::filesystem::path& file);

 private:
  std::string read_line();

  pid_t pid_ = -1;
  std::FILE* to_server_ = nullptr;
  std::FILE* from_server_ = nullptr;
  std::string origin_;
  std::filesystem::path ca_file_;
};

}  // namespace vantmoor::bench
