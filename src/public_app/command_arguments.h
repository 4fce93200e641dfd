// Taking a command's arguments out of the page's JSON object, with the
// rejection texts the page shows when one is missing or of the wrong kind.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "records/json_value.h"
#include "records/settings.h"

namespace vantmoor::app {

// A string argument (gameId, confirmedDigest, expectedVersion,
// expectedDigest), passed on unchanged; an empty string is a value too.
Result<std::string> string_argument(std::string_view command, const records::JsonValue& args,
                                    std::string_view key);

// The whole settings record of save_settings.
Result<records::Settings> settings_argument(std::string_view command,
                                            const records::JsonValue& args, std::string_view key);

// The page's argument text as a value; text that is no JSON counts as no
// object, so every key is then missing.
records::JsonValue arguments_value(std::string_view args_json);

}  // namespace vantmoor::app
