// The setup step's choice of the data root.
#include "public_app/setup_launcher_state.h"

#include <gtest/gtest.h>

namespace vantmoor::app {
namespace {

namespace fs = std::filesystem;

// The folder resolves in each case, so only the variable decides the result. Unset, the identifier
// is appended to the folder; set, its value comes back alone, so "/srv/games" gains no identifier.
TEST(ChooseDataRoot, TheVariableWinsUnchangedAndTheUserFolderIsTheDefault) {
  const Result<fs::path> folder = fs::path("/home/ada/.local/share");
  struct Case {
    // An empty optional means the variable is unset. A variable set to "" is a different case and
    // gives an empty path, not the default.
    std::optional<std::string> variable;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "/home/ada/.local/share/games.vantmoor.launcher"},
      {"/srv/games", "/srv/games"},
      // Neither trimmed nor checked here: opening the engine refuses these.
      {"", ""},
      {"relative/data ", "relative/data "},
  };
  for (const Case& c : cases) {
    Result<fs::path> root = choose_data_root(c.variable, folder, "games.vantmoor.launcher");
    ASSERT_TRUE(root) << c.expected;
    EXPECT_EQ(root->string(), c.expected);
  }
}

TEST(ChooseDataRoot, AnUnresolvedUserFolderFailsEvenWithTheVariableSet) {
  const Result<fs::path> folder = Failure{"no folder"};
  // The folder's failure comes back with its own text in both cases, even where "/srv/games" would
  // not need the folder.
  for (const std::optional<std::string>& variable :
       {std::optional<std::string>(), std::optional<std::string>("/srv/games")}) {
    Result<fs::path> root = choose_data_root(variable, folder, "games.vantmoor.launcher");
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error(), "no folder");
  }
}

}  // namespace
}  // namespace vantmoor::app
