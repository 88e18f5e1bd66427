#pragma once
// The text of a failure carried as an exception_ptr, for logs and route errors.
#include <exception>
#include <string>

namespace vorlane {

// The exception's what(), or "unknown error" for anything not derived from std::exception.
std::string describe(const std::exception_ptr& failure);

}  // namespace vorlane
