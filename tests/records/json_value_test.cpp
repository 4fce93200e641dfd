// The JSON value tree: kinds, object key rules, nesting budget and errors.
#include "records/json_value.h"

#include <gtest/gtest.h>

#include <string>

namespace vantmoor::records {
namespace {

// A repeated key is not an error in the value tree, unlike in the records: the later value wins,
// so b is 5. Keys compare as bytes, which puts B (0x42) before a (0x61) and a before the longer
// ab.
TEST(JsonValue, ObjectsHoldEachKeyOnceInByteOrder) {
  auto value = parse_json_value(R"({"b":1,"B":2,"a":3,"ab":4,"b":5})");
  ASSERT_TRUE(value.ok()) << value.error();
  ASSERT_TRUE(value->is_object());
  std::string keys;
  for (const auto& member : value->as_object())
    keys += member.key + ",";
  EXPECT_EQ(keys, "B,a,ab,b,");
  ASSERT_NE(value->find("b"), nullptr);
  EXPECT_EQ(value->find("b")->as_number().unsigned_value, 5u);
  EXPECT_EQ(value->find("c"), nullptr);
}

// The kind follows from the spelling and the size: -0 and 1.0 are floating point, and so is the
// first integer above the u64 range.
TEST(JsonValue, NumbersKeepTheirKind) {
  auto value = parse_json_value(R"([5,-5,1.0,-0,18446744073709551616,"s",true,null,{}])");
  ASSERT_TRUE(value.ok()) << value.error();
  const auto& items = value->as_array();
  ASSERT_EQ(items.size(), 9u);
  EXPECT_EQ(items[0].as_number().type, JsonNumber::Type::Unsigned);
  EXPECT_EQ(items[1].as_number().type, JsonNumber::Type::Negative);
  EXPECT_EQ(items[1].as_number().negative_value, -5);
  EXPECT_EQ(items[2].as_number().type, JsonNumber::Type::Float);
  EXPECT_EQ(items[3].as_number().type, JsonNumber::Type::Float);
  EXPECT_EQ(items[4].as_number().type, JsonNumber::Type::Float);
  const char* descriptions[] = {"integer `5`",
                                "integer `-5`",
                                "floating point `1.0`",
                                "floating point `-0.0`",
                                "floating point `18446744073709552000.0`",
                                "string \"s\"",
                                "boolean `true`",
                                "null",
                                "map"};
  // Entry i describes element i, so both lists must change together.
  for (std::size_t i = 0; i < items.size(); ++i)
    EXPECT_EQ(describe_json_value(items[i]), descriptions[i]);
  EXPECT_EQ(describe_json_value(*value), "sequence");
}

// 127 open brackets are allowed. The 128th fails as soon as it is read, hence column 128.
TEST(JsonValue, NestingBudgetAndSyntaxErrors) {
  EXPECT_TRUE(parse_json_value(std::string(127, '[') + std::string(127, ']')).ok());
  EXPECT_EQ(parse_json_value(std::string(128, '[') + std::string(128, ']')).error(),
            "recursion limit exceeded at line 1 column 128");
  // Column 8 is the closing brace, not the comma before it.
  EXPECT_EQ(parse_json_value("{\"a\":1,}").error(), "trailing comma at line 1 column 8");
  EXPECT_EQ(parse_json_value("[1]\n x").error(), "trailing characters at line 2 column 2");
  // Column 0 means that no character of the line was read.
  EXPECT_EQ(parse_json_value("").error(), "EOF while parsing a value at line 1 column 0");
}

}  // namespace
}  // namespace vantmoor::records
