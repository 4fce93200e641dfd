/*
 * Builds an in-memory tree from JSON text and offers lookups on it. parse_json_value runs a
 * JsonReader over the text; parse_value picks a branch by the next byte and recurses through
 * parse_array and parse_object, whose lambdas the reader calls for each element or member.
 * Finished containers go through the JsonValue factories, and object sorts the members there, an
 * order that find relies on for its binary search. A failure at any depth travels up as false, and
 * the reader supplies the message with its position.
 */
#include "records/json_value.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace vantmoor::records {

JsonValue JsonValue::boolean(bool value) {
  JsonValue v;
  v.kind_ = Kind::kBool;
  v.bool_ = value;
  return v;
}

JsonValue JsonValue::number(JsonNumber value) {
  JsonValue v;
  v.kind_ = Kind::kNumber;
  v.number_ = value;
  return v;
}

JsonValue JsonValue::string(std::string value) {
  JsonValue v;
  v.kind_ = Kind::kString;
  v.string_ = std::move(value);
  return v;
}

JsonValue JsonValue::array(std::vector<JsonValue> values) {
  JsonValue v;
  v.kind_ = Kind::kArray;
  v.array_ = std::move(values);
  return v;
}

// The stored order is by key, not by document: `{"b":1,"a":2,"b":3}` is kept as a:2, b:3.
JsonValue JsonValue::object(std::vector<JsonMember> members) {
  // Stable sort keeps equal keys in document order, so the last of each run wins.
  std::stable_sort(members.begin(), members.end(),
                   [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; });
  std::vector<JsonMember> unique;
  unique.reserve(members.size());
  for (auto& member : members) {
    // Sorting has made equal keys neighbours, so comparing with the last kept member finds every
    // duplicate.
    if (!unique.empty() && unique.back().key == member.key)
      unique.back() = std::move(member);
    else
      unique.push_back(std::move(member));
  }
  JsonValue v;
  v.kind_ = Kind::kObject;
  v.object_ = std::move(unique);
  return v;
}

bool JsonValue::as_bool() const {
  // The kind is a precondition for this and the other as_ accessors: the assert is gone when
  // NDEBUG is defined, so callers must test the kind first.
  assert(is_bool());
  return bool_;
}

const JsonNumber& JsonValue::as_number() const {
  assert(is_number());
  return number_;
}

const std::string& JsonValue::as_string() const {
  assert(is_string());
  return string_;
}

const std::vector<JsonValue>& JsonValue::as_array() const {
  assert(is_array());
  return array_;
}

const std::vector<JsonMember>& JsonValue::as_object() const {
  assert(is_object());
  return object_;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  // A value that is no object and a missing key both give null. The pointer refers to a member
  // inside this value and must not outlive it.
  if (!is_object())
    return nullptr;
  auto it = std::lower_bound(object_.begin(), object_.end(), key,
                             [](const JsonMember& m, std::string_view k) { return m.key < k; });
  if (it == object_.end() || it->key != key)
    return nullptr;
  return &it->value;
}

namespace {

bool parse_value(JsonReader& r, JsonValue& out);

bool parse_array(JsonReader& r, JsonValue& out) {
  std::vector<JsonValue> values;
  // Each element is parsed in place in its new slot. The reference stays good meanwhile, since
  // nested arrays fill vectors of their own. The reader's nesting budget also bounds this
  // recursion.
  if (!r.read_array([&] { return parse_value(r, values.emplace_back()); }))
    return false;
  out = JsonValue::array(std::move(values));
  return true;
}

bool parse_object(JsonReader& r, JsonValue& out) {
  std::vector<JsonMember> members;
  bool ok = r.read_object([&](std::string_view key) {
    // The key is copied before the value is read, because its view may point into the reader's
    // scratch buffer, which a nested key can overwrite.
    JsonMember& member = members.emplace_back(JsonMember{std::string(key), JsonValue()});
    return r.expect_colon() && parse_value(r, member.value);
  });
  if (!ok)
    return false;
  out = JsonValue::object(std::move(members));
  return true;
}

bool parse_value(JsonReader& r, JsonValue& out) {
  int c = r.peek_after_blanks();
  switch (c) {
    case -1:
      return r.fail_eof_value();
    case 'n':
      r.advance();
      // A default-constructed JsonValue stands for null. In the three literal cases `out` is set
      // before the spelling is checked, so it counts only when the call returns true.
      out = JsonValue();
      return r.read_ident("ull");
    case 't':
      r.advance();
      out = JsonValue::boolean(true);
      return r.read_ident("rue");
    case 'f':
      r.advance();
      out = JsonValue::boolean(false);
      return r.read_ident("alse");
    case '"': {
      std::string text;
      if (!r.read_string(text))
        return false;
      out = JsonValue::string(std::move(text));
      return true;
    }
    case '[':
      return parse_array(r, out);
    case '{':
      return parse_object(r, out);
    default:
      break;
  }
  if (c != '-' && !(c >= '0' && c <= '9'))
    return r.fail_peek("expected value");
  JsonNumber number;
  if (!r.read_number(number))
    return false;
  out = JsonValue::number(number);
  return true;
}

}  // namespace

Result<JsonValue> parse_json_value(std::string_view text) {
  JsonReader reader(text);
  JsonValue value;
  // The second check refuses input such as "1 2", where a complete value is followed by more than
  // blanks.
  if (!parse_value(reader, value) || !reader.expect_end_of_input())
    return Failure{reader.error_with_position()};
  return value;
}

std::string describe_json_value(const JsonValue& value) {
  // The wording matches JsonReader::fail_invalid_type, so an error reads the same whether the
  // value came from the tree or straight from the input; keep the two in step.
  switch (value.kind()) {
    case JsonValue::Kind::kNull:
      return "null";
    case JsonValue::Kind::kBool:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::kNumber:
      return describe_number(value.as_number());
    case JsonValue::Kind::kString:
      return describe_string(value.as_string());
    case JsonValue::Kind::kArray:
      return "sequence";
    case JsonValue::Kind::kObject:
      break;
  }
  return "map";
}

}  // namespace vantmoor::records
