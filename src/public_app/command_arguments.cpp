/*
 * Looks up one key at a time in a command's JSON arguments and converts the value to the type the
 * command needs. Both typed getters go through the same lookup first, so a missing key is reported
 * before a wrong type, and every rejection is worded by one helper.
 */
#include "public_app/command_arguments.h"

#include <utility>

#include "records/record_io.h"

namespace vantmoor::app {

namespace {

// For install_game without its key the text is: invalid args `gameId` for command `install_game`:
// command install_game missing required key gameId.
Failure invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return Failure{std::move(text)};
}

// The member, or the missing-key rejection (also when args is no object).
Result<const records::JsonValue*> member(std::string_view command, const records::JsonValue& args,
                                         std::string_view key) {
  const records::JsonValue* value = args.find(key);
  if (value == nullptr) {
    std::string reason = "command ";
    reason += command;
    reason += " missing required key ";
    reason += key;
    return invalid_args(command, key, reason);
  }
  return value;
}

}  // namespace

Result<std::string> string_argument(std::string_view command, const records::JsonValue& args,
                                    std::string_view key) {
  ASSIGN_OR_RETURN(const records::JsonValue* value, member(command, args, key));
  if (!value->is_string())
    return invalid_args(
        command, key,
        "invalid type: " + records::describe_json_value(*value) + ", expected a string");
  return value->as_string();
}

Result<records::Settings> settings_argument(std::string_view command,
                                            const records::JsonValue& args, std::string_view key) {
  ASSIGN_OR_RETURN(const records::JsonValue* value, member(command, args, key));
  Result<records::Settings> settings = records::settings_command_argument(*value);
  // The settings reader's own reason is kept and only prefixed with the key and command.
  if (!settings)
    return invalid_args(command, key, settings.error());
  return settings;
}

records::JsonValue arguments_value(std::string_view args_json) {
  Result<records::JsonValue> parsed = records::parse_json_value(args_json);
  // The parse error is dropped here; the caller sees a missing key instead.
  if (!parsed)
    return records::JsonValue{};
  return std::move(parsed).value();
}

}  // namespace vantmoor::app
