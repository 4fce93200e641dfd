#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "config/ui_asset_table.h"

namespace vantmoor::config {
namespace {

bool is_text_file(std::string_view key) {
  return key.ends_with(".html") || key.ends_with(".js") || key.ends_with(".css");
}

// One page serves every platform, so none of its texts may name the one it was
// first written for.
TEST(EmbeddedPageWords, NoTextOfThePageSaysWindows) {
  const UiAssetTable& table = embedded_assets();
  std::size_t text_files = 0;
  for (const UiAssetEntry& entry : list_assets(table)) {
    if (!is_text_file(entry.key))
      continue;
    const auto file = find_asset(table, entry.key);
    ASSERT_TRUE(file) << entry.key;
    const std::string text(file->begin(), file->end());
    ASSERT_FALSE(text.empty()) << entry.key;
    EXPECT_EQ(text.find("Windows"), std::string::npos) << entry.key;
    ++text_files;
  }
  EXPECT_GE(text_files, 3u);
}

}  // namespace
}  // namespace vantmoor::config
