// Settings from the already parsed argument of save_settings. Unlike the text
// reader, the object's keys come in ascending byte order, each once, and an
// overlong array is an invalid-length error; errors carry no position.
#include <cstdint>
#include <optional>
#include <string>

#include "records/json_describe.h"
#include "records/json_value.h"
#include "records/record_io.h"
#include "records/record_schema.h"

namespace vantmoor::records {

// The overloads share one contract: true with v set, or false with the expected and the found type
// in error. This one leaves v untouched on failure.
bool read_parsed(const JsonValue& value, std::string& v, std::string& error) {
  if (!value.is_string()) {
    error = invalid_type_text(describe_json_value(value), "a string");
    return false;
  }
  v = value.as_string();
  return true;
}

bool read_parsed(const JsonValue& value, bool& v, std::string& error) {
  if (!value.is_bool()) {
    error = invalid_type_text(describe_json_value(value), "a boolean");
    return false;
  }
  v = value.as_bool();
  return true;
}

// Splits failures in two: a value of the wrong kind, including any number held as Float, is an
// invalid type, while an integer that does not fit is an invalid value.
bool read_parsed(const JsonValue& value, std::uint16_t& v, std::string& error) {
  if (!value.is_number()) {
    error = invalid_type_text(describe_json_value(value), "u16");
    return false;
  }
  const JsonNumber& number = value.as_number();
  if (number.type == JsonNumber::Type::Float) {
    error = invalid_type_text(describe_number(number), "u16");
    return false;
  }
  // 65535 passes and 65536 is refused. Without this range test the cast below would wrap 65536 to
  // 0.
  if (number.type == JsonNumber::Type::Negative || number.unsigned_value > UINT16_MAX) {
    error = invalid_value_text(describe_number(number), "u16");
    return false;
  }
  v = static_cast<std::uint16_t>(number.unsigned_value);
  return true;
}

bool read_parsed(const JsonValue& value, std::optional<std::string>& v, std::string& error) {
  if (value.is_null()) {
    v.reset();
    return true;
  }
  // The string must exist before the string overload can write into it. If that read fails, v
  // stays engaged but empty, so a caller must not use it after false.
  v.emplace();
  return read_parsed(value, *v, error);
}

// Members overwrite a record of defaults, so an absent key keeps its default and an empty object
// yields default_settings(). The first unknown key or unreadable value ends the read, and the
// partly filled record is dropped.
Result<Settings> settings_from_json_object(const JsonValue& object) {
  const auto& rules = settings_record_table();
  if (!object.is_object())
    return Failure{invalid_type_text(describe_json_value(object), rules.description)};
  Settings settings = default_settings();
  std::string error;
  // The members are held in ascending byte order of their keys.
  for (const JsonMember& member : object.as_object()) {
    // A negative index means the key is unknown, so it must be ruled out before the cast to an
    // unsigned index.
    int index = find_field(rules, member.key);
    if (index < 0)
      return Failure{unknown_field_text(member.key, rules)};
    if (!rules.fields[static_cast<std::size_t>(index)].read_parsed(member.value, settings, error))
      return Failure{std::move(error)};
  }
  return settings;
}

// Element i fills field i of the table, so the table's field order is part of the accepted format.
// A short array leaves the remaining fields at their defaults.
Result<Settings> settings_from_json_array(const JsonValue& array) {
  const auto& rules = settings_record_table();
  if (!array.is_array())
    return Failure{invalid_type_text(describe_json_value(array), rules.description)};
  const auto& values = array.as_array();
  Settings settings = default_settings();
  std::string error;
  const std::size_t field_count = rules.fields.size();
  for (std::size_t i = 0; i < values.size() && i < field_count; ++i) {
    if (!rules.fields[i].read_parsed(values[i], settings, error))
      return Failure{std::move(error)};
  }
  // Checked after the reads, so an unreadable element among the first field_count is reported
  // ahead of the excess length.
  if (values.size() > field_count)
    return Failure{"invalid length " + std::to_string(values.size()) +
                   ", expected fewer elements in array"};
  return settings;
}

Result<Settings> settings_command_argument(const JsonValue& settings) {
  if (settings.is_object())
    return settings_from_json_object(settings);
  if (settings.is_array())
    return settings_from_json_array(settings);
  return Failure{
      invalid_type_text(describe_json_value(settings), settings_record_table().description)};
}

}  // namespace vantmoor::records
