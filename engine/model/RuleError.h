#pragma once
#include <exception>
#include <string>

namespace vorlane {

// An error that carries a user-facing message (validation, reading an app's identity, ...).
class RuleError : public std::exception {
public:
    explicit RuleError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    friend bool operator==(const RuleError& a, const RuleError& b) { return a.message_ == b.message_; }

private:
    std::string message_;
};

}  // namespace vorlane
