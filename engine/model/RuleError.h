#pragma once
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace vorlane {

// An error that carries a user-facing message (validation, reading an app's identity, ...).
// Errors that travel to the app also carry a code and the texts that fill it, so that the app
// shows its own wording in its own language; `message` stays the English text for older apps
// and for logs.
class RuleError : public std::exception {
public:
    explicit RuleError(std::string message) : message_(std::move(message)) {}
    RuleError(std::string message, std::string code, std::vector<std::string> arguments = {})
        : message_(std::move(message)), code_(std::move(code)), arguments_(std::move(arguments)) {}
    const std::string& message() const { return message_; }
    // Empty for an error that has no code.
    const std::string& code() const { return code_; }
    const std::vector<std::string>& arguments() const { return arguments_; }
    const char* what() const noexcept override { return message_.c_str(); }
    friend bool operator==(const RuleError& a, const RuleError& b) { return a.message_ == b.message_; }

private:
    std::string message_;
    std::string code_;
    std::vector<std::string> arguments_;
};

// The codes of the errors the engine sends to the app, with the arguments each carries.
namespace ErrorCode {
inline constexpr const char* kUnknownCommand = "unknownCommand";
inline constexpr const char* kNoState = "noState";
inline constexpr const char* kNotAllowed = "notAllowed";              // user id
inline constexpr const char* kDuplicates = "duplicates";
inline constexpr const char* kInvalidSites = "invalidSites";
inline constexpr const char* kInvalidApp = "invalidApp";              // app name
inline constexpr const char* kSystemFolder = "systemFolder";          // the folder's path
inline constexpr const char* kOwnApp = "ownApp";                      // product name
inline constexpr const char* kInvalidAppSites = "invalidAppSites";    // app name
inline constexpr const char* kInvalidTimeZone = "invalidTimeZone";    // app name
inline constexpr const char* kInvalidProxy = "invalidProxy";          // proxy name
inline constexpr const char* kInvalidGatewayPorts = "invalidGatewayPorts";
inline constexpr const char* kMissingProxy = "missingProxy";          // app name
inline constexpr const char* kMissingSiteProxy = "missingSiteProxy";  // domain
inline constexpr const char* kStateNotSaved = "stateNotSaved";        // the system's reason
}  // namespace ErrorCode

}  // namespace vorlane
