/*
 * Checks how Result and its macros carry values, failures and cancellations, using small helpers
 * that fail on chosen input. The helpers are chained so that a failure crosses a macro, and in
 * some cases a change of result type, before a test looks at it. The last test pins the form of
 * system error texts.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "platform/system_error.h"

namespace vantmoor {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9')
    return Failure{"Not a digit"};
  return c - '0';
}

Result<int> sum_digits(char a, char b) {
  // Declares first in this scope, or returns the failure at once, so the second character is then
  // not parsed.
  ASSIGN_OR_RETURN(int first, parse_digit(a));
  ASSIGN_OR_RETURN(int second, parse_digit(b));
  return first + second;
}

Result<void> require_digit(char c) {
  // Drops the digit and keeps only a failure, which passes from Result<int> to Result<void>.
  RETURN_IF_ERROR(parse_digit(c));
  return success();
}

TEST(Result, PropagatesTheFirstFailureUnchanged) {
  EXPECT_EQ(sum_digits('3', '4').value(), 7);
  // The first digit is valid, so this failure comes out of the second macro.
  auto failed = sum_digits('3', 'x');
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Not a digit");
  EXPECT_TRUE(require_digit('1').ok());
  EXPECT_EQ(require_digit('z').error(), "Not a digit");
}

TEST(Result, HoldsMoveOnlyValuesAndStringValuesApartFromMessages) {
  Result<std::unique_ptr<int>> owned = std::make_unique<int>(5);
  // A unique_ptr cannot be copied, so this compiles only if value() on an rvalue moves the pointer
  // out.
  std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 5);
  // The type decides, not the wording: a string is a value even when it reads like an error.
  Result<std::string> text = std::string("Not a failure");
  EXPECT_TRUE(text.ok());
  Result<std::string> failure = Failure{"A failure"};
  EXPECT_FALSE(failure.ok());
}

Result<int> stopped() {
  return Failure::cancelled("Stopped on request");
}

Result<void> passes_on_a_cancellation() {
  ASSIGN_OR_RETURN(int value, stopped());
  return value > 0 ? success() : Failure{"unreachable"};
}

TEST(Result, ACancellationKeepsItsKindThroughPropagation) {
  auto failed = passes_on_a_cancellation();
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.is_cancelled());
  EXPECT_EQ(failed.error(), "Stopped on request");
  EXPECT_FALSE(require_digit('z').is_cancelled());
  EXPECT_FALSE(require_digit('1').is_cancelled());
  // Building a new result from the bare failure must keep the kind too.
  Result<void> copied = failed.failure();
  EXPECT_TRUE(copied.is_cancelled());
}

TEST(SystemErrorText, EndsWithTheErrorNumber) {
  EXPECT_EQ(platform::system_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(platform::system_error_text(EACCES), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace vantmoor
