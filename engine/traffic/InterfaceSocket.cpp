#include "engine/traffic/InterfaceSocket.h"

#include <sys/socket.h>

#include <cerrno>

namespace vorlane {

std::error_code bindSocket(int descriptor, const std::optional<std::string>& interfaceName,
                           std::optional<std::uint32_t> mark) {
    if (interfaceName &&
        ::setsockopt(descriptor, SOL_SOCKET, SO_BINDTODEVICE, interfaceName->c_str(),
                     static_cast<socklen_t>(interfaceName->size())) != 0) {
        return {errno, std::generic_category()};
    }
    if (mark && ::setsockopt(descriptor, SOL_SOCKET, SO_MARK, &*mark, sizeof *mark) != 0) {
        return {errno, std::generic_category()};
    }
    return {};
}

}  // namespace vorlane
