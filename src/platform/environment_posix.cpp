#include <cstdlib>

#include "platform/environment.h"

namespace vantmoor::platform {

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}

Result<std::filesystem::path> user_data_folder() {
  // Relative values are ignored, as the base-directory convention asks.
  if (auto xdg = environment_variable("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/')
    return std::filesystem::path(*xdg);
  if (auto home = environment_variable("HOME"); home && !home->empty() && (*home)[0] == '/')
    return std::filesystem::path(*home) / ".local" / "share";
  return Failure{
      "the local application data folder could not be resolved: neither XDG_DATA_HOME nor HOME is "
      "an absolute path"};
}

}  // namespace vantmoor::platform
