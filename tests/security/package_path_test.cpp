/*
 * Runs a table of package paths through check_package_path and expects one of three messages, or
 * an empty string for an accepted path. Length, a leading slash and backslashes concern the path
 * as a whole; the other rules look at its segments, and the first bad segment settles the message.
 */
#include "security/package_path.h"

#include <gtest/gtest.h>

#include <string>

namespace vantmoor::security {
namespace {

constexpr const char* kOk = "";
constexpr const char* kUnsafe = "Package contains an unsafe path";
constexpr const char* kUnsafeWindows = "Package contains an unsafe Windows path";
constexpr const char* kReserved = "Package contains a reserved Windows filename";

std::string outcome(std::string_view path) {
  auto result = check_package_path(path);
  return result ? "" : result.error();
}

TEST(PackagePath, Table) {
  struct Case {
    std::string path;
    const char* expected;
  };
  // The limit of 240 bytes includes separators: 120 + 1 + 119 just fits. Reserved names match in
  // any letter case and up to the first dot, so "LpT9.tar.gz" is refused while "com10" and
  // "console.txt" pass. The path with a zero byte needs its explicit length, or it would end at
  // "a".
  const Case cases[] = {
      {"game.exe", kOk},
      {"bin/data/level 1.pak", kOk},  // a blank inside a segment is fine
      {"console.txt", kOk},
      {"com10/lpt", kOk},
      {".hidden/file", kOk},
      {std::string(240, 'a'), kOk},
      {std::string(120, 'a') + "/" + std::string(119, 'b'), kOk},
      {std::string(241, 'a'), kUnsafe},
      {"", kUnsafe},
      {"/etc/passwd", kUnsafe},
      {"bin\\game.exe", kUnsafe},
      {"a/b\\c", kUnsafe},
      {"a//b", kUnsafeWindows},
      {"a/", kUnsafeWindows},
      {"./a", kUnsafeWindows},
      {"a/../../b", kUnsafeWindows},
      {"..", kUnsafeWindows},
      {"a/name.", kUnsafeWindows},
      {"a/name ", kUnsafeWindows},
      {"a\tb", kUnsafeWindows},
      {std::string("a\0b", 3), kUnsafeWindows},
      {"a\x7f", kUnsafeWindows},
      {"caf\xc3\xa9.txt", kUnsafeWindows},
      {"what?.txt", kUnsafeWindows},
      {"c:/x", kUnsafeWindows},
      {"a|b", kUnsafeWindows},
      {"a\"b", kUnsafeWindows},
      {"a*b", kUnsafeWindows},
      {"a<b>", kUnsafeWindows},
      {"nul.txt", kReserved},
      {"data/con.txt", kReserved},
      {"Aux", kReserved},
      {"x/y/com1.dll", kReserved},
      {"LpT9.tar.gz", kReserved},
      {"CLOCK$", kReserved},
      {"conin$.log", kReserved},
      {"CONOUT$", kReserved},
      {"com0", kReserved},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(c.path), c.expected) << "path: " << c.path;
}

TEST(PackagePath, FirstFailingSegmentDecides) {
  // Both paths hold a reserved name and an empty segment; swapping their order swaps the message.
  EXPECT_EQ(outcome("con/a//b"), kReserved);
  EXPECT_EQ(outcome("a//con"), kUnsafeWindows);
}

}  // namespace
}  // namespace vantmoor::security
