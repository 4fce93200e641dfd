// Whether the machine has a GPU render node the process may use, read from a
// stand-in device folder.
#include "platform/gpu_render_node.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace vantmoor::platform {
namespace {

namespace fs = std::filesystem;

// A row passes only if the name and the open both fit: card0 can be opened but has the wrong name,
// and a renderD128 that leads nowhere has the right name but cannot be opened.
TEST(GpuRenderNode, OnlyARenderNodeThatCanBeOpenedCounts) {
  struct Row {
    std::string what;
    std::function<void(const fs::path&)> make;
    bool available;
  };
  const Row rows[] = {
      {"no device folder", [](const fs::path& dri) { fs::remove(dri); }, false},
      {"an empty device folder", [](const fs::path&) {}, false},
      {"a display card only",
       [](const fs::path& dri) { test_support::write_file(dri / "card0", ""); }, false},
      {"a render node that leads nowhere",
       [](const fs::path& dri) { fs::create_symlink(dri / "missing", dri / "renderD128"); }, false},
      {"a display card and a render node",
       [](const fs::path& dri) {
         test_support::write_file(dri / "card0", "");
         // A plain empty file is enough to count, so the test needs no graphics hardware.
         test_support::write_file(dri / "renderD128", "");
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new folder for each row keeps one row's entries out of the next. The first row's remove()
    // works because dri is still empty.
    test_support::TempDir dir;
    const fs::path dri = dir / "dri";
    fs::create_directory(dri);
    row.make(dri);
    EXPECT_EQ(gpu_render_node_available(dri.string()), row.available);
  }
}

}  // namespace
}  // namespace vantmoor::platform
