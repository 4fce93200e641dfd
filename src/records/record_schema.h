// The table that drives reading and writing of one record: its description
// and its fields in declaration order, each with its key, its presence rule
// and the functions that read and write the member.
//
// Internal to src/records; other code uses record_io.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "records/json_reader.h"
#include "records/settings.h"

namespace vantmoor::records {

class JsonValue;

enum class Presence {
  // Required in both forms: "missing field" / "invalid length".
  kRequired,
  // Takes its default when its key is absent or the array stops before it.
  kDefaulted,
  // None when its key is absent; still required in the array form.
  kNoneWhenAbsent,
};

template <typename Record>
struct FieldRule {
  std::string_view key;
  Presence presence = Presence::kRequired;
  // The written form leaves the key out when the value is none.
  bool omitted_when_none = false;
  bool (*read)(JsonReader&, Record&) = nullptr;
  void (*write)(const Record&, std::string&) = nullptr;
  bool (*is_none)(const Record&) = nullptr;
  // Reads the member from an already parsed value; set for Settings only.
  bool (*read_parsed)(const JsonValue&, Record&, std::string&) = nullptr;
};

template <typename Record>
struct RecordTable {
  std::string_view description;  // "struct Release"
  std::span<const FieldRule<Record>> fields;
  // Undeclared keys are skipped instead of refused.
  bool lenient = false;
};

template <typename T>
struct MemberTraits;
template <typename C, typename V>
struct MemberTraits<V C::*> {
  using Class = C;
  using Value = V;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Text of the undeclared-key error.
template <typename Record>
std::string unknown_field_text(std::string_view key, const RecordTable<Record>& rules) {
  std::string out = "unknown field `";
  out += key;
  out += "`, expected ";
  const auto& fields = rules.fields;
  if (fields.size() == 2) {
    out += "`" + std::string(fields[0].key) + "` or `" + std::string(fields[1].key) + "`";
    return out;
  }
  out += "one of ";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0)
      out += ", ";
    out += "`" + std::string(fields[i].key) + "`";
  }
  return out;
}

template <typename Record>
int find_field(const RecordTable<Record>& rules, std::string_view key) {
  for (std::size_t i = 0; i < rules.fields.size(); ++i)
    if (rules.fields[i].key == key)
      return static_cast<int>(i);
  return -1;
}

// Object form: keys in any order, each at most once; then the required
// fields in declaration order.
template <typename Record>
bool read_record_object(JsonReader& r, const RecordTable<Record>& rules, Record& out) {
  std::uint32_t seen = 0;
  bool ok = r.read_object([&](std::string_view key) {
    int index = find_field(rules, key);
    if (index < 0) {
      if (!rules.lenient)
        return r.fail(unknown_field_text(key, rules));
      return r.expect_colon() && r.skip_value();
    }
    const auto& field = rules.fields[static_cast<std::size_t>(index)];
    const std::uint32_t bit = 1u << index;
    if (seen & bit)
      return r.fail("duplicate field `" + std::string(field.key) + "`");
    if (!r.expect_colon() || !field.read(r, out))
      return false;
    seen |= bit;
    return true;
  });
  if (!ok)
    return false;
  for (std::size_t i = 0; i < rules.fields.size(); ++i) {
    const auto& field = rules.fields[i];
    if (field.presence == Presence::kRequired && !(seen & (1u << i)))
      return r.fail("missing field `" + std::string(field.key) + "`");
  }
  return true;
}

// Array form: the values in declaration order; only defaulted fields may be
// left off at the end.
template <typename Record>
bool read_record_array(JsonReader& r, const RecordTable<Record>& rules, Record& out) {
  bool first = true;
  for (std::size_t i = 0; i < rules.fields.size(); ++i) {
    bool has_element = false;
    if (!r.next_element(first, has_element))
      return false;
    const auto& field = rules.fields[i];
    if (!has_element) {
      if (field.presence == Presence::kDefaulted)
        continue;
      return r.fail("invalid length " + std::to_string(i) + ", expected " +
                    std::string(rules.description) + " with " +
                    std::to_string(rules.fields.size()) + " elements");
    }
    if (!field.read(r, out))
      return false;
  }
  return r.end_array();
}

// One record in either form; `out` already holds the record's defaults.
template <typename Record>
bool read_record(JsonReader& r, const RecordTable<Record>& rules, Record& out) {
  int c = r.peek_after_blanks();
  if (c == '{')
    return read_record_object(r, rules, out);
  if (c != '[')
    return r.fail_invalid_type(rules.description);
  if (!r.enter_nesting())
    return false;
  bool ok = read_record_array(r, rules, out);
  r.leave_nesting();
  return ok;
}

void write_record_key(std::string& out, std::string_view key);

// The Settings table, shared with the readers of parsed arguments.
const RecordTable<Settings>& settings_record_table();

// Readers of the Settings members from a parsed value; false with `error` set
// when the value is of the wrong kind or out of range.
bool read_parsed(const JsonValue& value, std::string& v, std::string& error);
bool read_parsed(const JsonValue& value, bool& v, std::string& error);
bool read_parsed(const JsonValue& value, std::uint16_t& v, std::string& error);
bool read_parsed(const JsonValue& value, std::optional<std::string>& v, std::string& error);

template <typename Record>
void write_record(const RecordTable<Record>& rules, const Record& record, std::string& out) {
  out.push_back('{');
  bool first = true;
  for (const auto& field : rules.fields) {
    if (field.omitted_when_none && field.is_none(record))
      continue;
    if (!first)
      out.push_back(',');
    first = false;
    write_record_key(out, field.key);
    field.write(record, out);
  }
  out.push_back('}');
}

}  // namespace vantmoor::records
