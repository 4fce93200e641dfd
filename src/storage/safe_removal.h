// The only way the launcher deletes a folder tree, and the link check over a
// whole tree that guards it (also used before a folder is moved aside).
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace vantmoor::storage {

inline constexpr std::string_view REMOVAL_REFUSED_MESSAGE =
    "Refusing removal outside launcher staging";

// Deletes `target` and everything below it. The target must lie strictly
// inside `base`, compared component by component, and the part below the base
// may hold no "." or ".." component; otherwise REMOVAL_REFUSED_MESSAGE and
// nothing is deleted. An absent target is success. A link anywhere on the
// way or in the tree refuses the removal before anything is deleted. A
// failed deletion ("Cannot clear interrupted staging files: ...") may leave
// the tree partly deleted.
Result<void> remove_staging_folder(const std::filesystem::path& base,
                                   const std::filesystem::path& target);

// Succeeds when neither `folder` (nor any component leading to it) nor
// anything below it is a link. A folder that cannot be listed, a file
// included, gives the system's error text. Only reads.
Result<void> guard_launcher_tree(const std::filesystem::path& folder);

}  // namespace vantmoor::storage
