#pragma once
#include <system_error>

#include <asio/error.hpp>

namespace vorlane {

// Asio reports the kernel's errors in a category of its own; streams rethrow them in the
// standard system category, so that callers can compare them with std::errc values.
inline std::system_error platformError(std::error_code error) {
    if (error.category() == asio::error::get_system_category())
        return std::system_error(std::error_code(error.value(), std::system_category()));
    return std::system_error(error);
}

}  // namespace vorlane
