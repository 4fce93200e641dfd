// A parsed JSON value: null, boolean, number, string, array or object.
// Used for command arguments, which arrive as JSON text and are taken apart
// key by key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "records/json_describe.h"
#include "records/json_reader.h"

namespace vantmoor::records {

struct JsonMember;

class JsonValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  JsonValue() = default;  // null
  static JsonValue boolean(bool value);
  static JsonValue number(JsonNumber value);
  static JsonValue string(std::string value);
  static JsonValue array(std::vector<JsonValue> values);
  // Holds each key once, the later of two equal keys winning, in ascending
  // byte order of the keys.
  static JsonValue object(std::vector<JsonMember> members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_bool() const { return kind_ == Kind::kBool; }
  bool is_number() const { return kind_ == Kind::kNumber; }
  bool is_string() const { return kind_ == Kind::kString; }
  bool is_array() const { return kind_ == Kind::kArray; }
  bool is_object() const { return kind_ == Kind::kObject; }

  // Each accessor requires its kind.
  bool as_bool() const;
  const JsonNumber& as_number() const;
  const std::string& as_string() const;
  const std::vector<JsonValue>& as_array() const;
  const std::vector<JsonMember>& as_object() const;

  // The member's value, or nullptr when this is no object or lacks the key.
  const JsonValue* find(std::string_view key) const;

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  JsonNumber number_;
  std::string string_;
  std::vector<JsonValue> array_;
  std::vector<JsonMember> object_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// The whole text must be one JSON value (blanks around it allowed), nested at
// most JSON_NESTING_LIMIT - 1 levels deep. Errors end with
// " at line L column C".
Result<JsonValue> parse_json_value(std::string_view text);

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence" or "map".
std::string describe_json_value(const JsonValue& value);

}  // namespace vantmoor::records
