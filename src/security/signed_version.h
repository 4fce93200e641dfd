// The rule that a launcher installer's signature names the version it was
// made for, so that an update feed cannot pass off one signed release as
// another.
#pragma once

#include <string_view>

#include "common/result.h"

namespace vantmoor::security {

// Looks for the first tab-separated field of `trusted_comment` that begins
// with "version:" and compares its text with `announced_version` (leading
// "v"s dropped, as semantic versions when both read, byte for byte
// otherwise). Without such a field the installer passes only when
// `require_signed_version` is false.
Result<void> check_signed_version(std::string_view trusted_comment,
                                  std::string_view announced_version, bool require_signed_version);

}  // namespace vantmoor::security
