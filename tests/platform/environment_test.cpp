// Variables the launcher sets for its web view: a value the user set wins,
// and programs the launcher starts get the environment without them.
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/game_mark.h"

namespace vantmoor::platform {
namespace {

std::vector<std::string> child_entries_naming(const std::string& name) {
  std::vector<std::string> found;
  const std::vector<char*> entries = child_environment();
  EXPECT_EQ(entries.back(), nullptr);
  for (char* entry : entries)
    if (entry != nullptr && std::string(entry).starts_with(name))
      found.emplace_back(entry);
  return found;
}

TEST(WebViewEnvironment, SetForTheWebViewOnlyAndNeverOverTheUsersOwn) {
  struct Row {
    const char* what;
    const char* name;
    const char* users_value;  // null: the user did not set it
    const char* launcher_sees;
    std::vector<std::string> children_see;
  };
  const Row rows[] = {
      {"not set by the user", "VANTMOOR_TEST_PAINTER", nullptr, "1", {}},
      {"set by the user",
       "VANTMOOR_TEST_PAINTER_CHOSEN",
       "0",
       "0",
       {"VANTMOOR_TEST_PAINTER_CHOSEN=0"}},
      {"set empty by the user",
       "VANTMOOR_TEST_PAINTER_EMPTY",
       "",
       "",
       {"VANTMOOR_TEST_PAINTER_EMPTY="}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.users_value != nullptr) {
      ASSERT_EQ(::setenv(row.name, row.users_value, 1), 0);
    }
    set_for_web_view_processes(row.name, "1");
    EXPECT_EQ(environment_variable(row.name), row.launcher_sees);
    EXPECT_EQ(child_entries_naming(row.name + std::string("=")), row.children_see);
  }
  // A name that only starts like an added one is passed on.
  ASSERT_EQ(::setenv("VANTMOOR_TEST_PAINTERS", "x", 1), 0);
  EXPECT_EQ(child_entries_naming("VANTMOOR_TEST_PAINTERS="),
            std::vector<std::string>{"VANTMOOR_TEST_PAINTERS=x"});
}

// A game mark the launcher was itself started with reaches nothing it
// starts; a game gets exactly the one naming it.
TEST(GameMarkEnvironment, OnlyTheGivenMarkReachesAStartedProgram) {
  const std::string name(kGameMarkVariable);
  ASSERT_EQ(::setenv(name.c_str(), "quest", 1), 0);
  EXPECT_EQ(child_entries_naming(name + "="), std::vector<std::string>{});
  const std::string mark = name + "=other";
  const std::vector<char*> entries = child_environment(mark);
  std::vector<std::string> marks;
  for (char* entry : entries)
    if (entry != nullptr && std::string(entry).starts_with(name + "="))
      marks.emplace_back(entry);
  EXPECT_EQ(marks, std::vector<std::string>{mark});
  ASSERT_EQ(::unsetenv(name.c_str()), 0);
}

}  // namespace
}  // namespace vantmoor::platform
