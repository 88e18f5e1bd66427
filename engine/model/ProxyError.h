#pragma once
#include <exception>
#include <string>

namespace vorlane {

// The error every engine network operation throws. `destination` is true only when the proxy
// was reached and answered but could not open the requested site: the proxy itself is healthy.
class ProxyError : public std::exception {
public:
    explicit ProxyError(std::string message, bool destination = false)
        : message_(std::move(message)), destination_(destination) {}

    const std::string& message() const { return message_; }
    bool destination() const { return destination_; }
    const char* what() const noexcept override { return message_.c_str(); }

    static bool isDestinationError(const std::exception& error) {
        const auto* proxyError = dynamic_cast<const ProxyError*>(&error);
        return proxyError && proxyError->destination_;
    }
    static bool isDestinationError(const std::exception_ptr& error);

    friend bool operator==(const ProxyError& a, const ProxyError& b) {
        return a.message_ == b.message_ && a.destination_ == b.destination_;
    }

private:
    std::string message_;
    bool destination_;
};

inline bool ProxyError::isDestinationError(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const ProxyError& proxyError) {
        return proxyError.destination();
    } catch (...) {
        return false;
    }
}

}  // namespace vorlane
