#pragma once

#include <optional>
#include <string>
#include <utility>

namespace quelby {

/// The result of an update pass or an installation: success, or exactly one
/// human-readable error text.
class [[nodiscard]] UpdateOutcome {
 public:
  static UpdateOutcome success() { return UpdateOutcome(); }
  static UpdateOutcome failure(std::string text) {
    UpdateOutcome outcome;
    outcome.error_ = std::move(text);
    return outcome;
  }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  /// The error text; only for a failure.
  const std::string& error() const { return *error_; }

  friend bool operator==(const UpdateOutcome&, const UpdateOutcome&) = default;

 private:
  std::optional<std::string> error_;
};

}  // namespace quelby
