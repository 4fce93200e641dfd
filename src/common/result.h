// Result<T>: a value or one user-facing message. Errors are values in this
// code base; nothing throws across a module edge.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vantmoor {

// What kind of failure a Result holds. Code branches on the kind; people
// read the message.
enum class FailureKind {
  kError,
  // The work stopped because its caller asked it to (a cancel request).
  kCancelled,
  // The change took effect but could not be forced to the disk: a rename
  // whose folder sync failed. The caller decides whether to keep or undo it.
  kNotDurable,
  // A symbolic link (or junction) met on a path below the data root, or a
  // way out of it. Passed upward unchanged: no layer adds its own context.
  kLinkRefused,
};

// The failure side of a Result: one complete sentence for the user, and its kind.
struct Failure {
  std::string message;
  FailureKind kind = FailureKind::kError;

  // A stop asked for by the caller, with the sentence the user sees for it.
  static Failure cancelled(std::string message) {
    return Failure{std::move(message), FailureKind::kCancelled};
  }
  bool is_cancelled() const { return kind == FailureKind::kCancelled; }
  bool is_not_durable() const { return kind == FailureKind::kNotDurable; }
  bool is_link_refused() const { return kind == FailureKind::kLinkRefused; }
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const {
    assert(!ok());
    return std::get<1>(state_).message;
  }
  // A failure of the cancelled kind.
  bool is_cancelled() const { return !ok() && std::get<1>(state_).is_cancelled(); }
  Failure failure() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  Failure failure() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)) {}

  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }

  const std::string& error() const {
    assert(!ok());
    return failure_->message;
  }
  // A failure of the cancelled kind.
  bool is_cancelled() const { return !ok() && failure_->is_cancelled(); }
  Failure failure() const& {
    assert(!ok());
    return *failure_;
  }
  Failure failure() && {
    assert(!ok());
    return std::move(*failure_);
  }

 private:
  std::optional<Failure> failure_;
};

inline Result<void> success() {
  return {};
}

}  // namespace vantmoor

#define VANTMOOR_CONCAT_INNER(a, b) a##b
#define VANTMOOR_CONCAT(a, b) VANTMOOR_CONCAT_INNER(a, b)

// Returns the failure of `expr` from the enclosing function, which must return a Result.
#define RETURN_IF_ERROR(expr)                       \
  do {                                              \
    auto vantmoor_status_ = (expr);                 \
    if (!vantmoor_status_) {                        \
      return std::move(vantmoor_status_).failure(); \
    }                                               \
  } while (false)

// `ASSIGN_OR_RETURN(auto x, f());` binds the value of f() or returns its failure.
#define ASSIGN_OR_RETURN(lhs, expr) \
  ASSIGN_OR_RETURN_IMPL(VANTMOOR_CONCAT(vantmoor_result_, __LINE__), lhs, expr)
#define ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                          \
  if (!tmp) {                                 \
    return std::move(tmp).failure();          \
  }                                           \
  lhs = std::move(tmp).value()
