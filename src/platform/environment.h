// The process environment and the per-user folders derived from it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vantmoor::platform {

// The variable's value exactly as the environment holds it (an empty value
// is a value); none when it is not set.
std::optional<std::string> environment_variable(const std::string& name);

// The per-user folder for application data: $XDG_DATA_HOME when it holds an
// absolute path, else $HOME/.local/share. Fails when neither gives one.
Result<std::filesystem::path> user_data_folder();

}  // namespace vantmoor::platform
