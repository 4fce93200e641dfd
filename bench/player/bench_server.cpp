// The benchmarks' package server, in a process of its own so that serving
// costs nothing to the process being measured: the tests' loopback HTTPS
// server with its test CA. It prints its origin and CA file, then reads
// commands on standard input, one a line, and answers "ok" to each:
//
//   file <url-path> <file-path>    serve the file (Range honoured) at that path
//
// It ends when its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "support/loopback_server.h"

int main() {
  using vantmoor::test_support::LoopbackServer;
  LoopbackServer server(LoopbackServer::Scheme::kHttps);
  std::cout << "origin " << server.url("") << "\nca " << LoopbackServer::ca_file().string()
            << std::endl;
  std::string command;
  while (std::cin >> command) {
    std::string url_path;
    std::string file;
    if (command != "file" || !(std::cin >> url_path) || !std::getline(std::cin >> std::ws, file)) {
      std::cerr << "bench server: unknown command " << command << "\n";
      return 2;
    }
    server.serve_file(url_path, file);
    std::cout << "ok" << std::endl;
  }
  return 0;
}
