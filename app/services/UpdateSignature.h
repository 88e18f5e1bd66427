#pragma once
// The public key that update packages are signed with, and the check of a package against it:
// Ed25519 over the package's bytes exactly as downloaded. A key that is not exactly 32 bytes of
// base64 (the empty text included) is no key, and a build without one has no updater.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane {

class UpdateKey {
public:
    static constexpr std::size_t kKeyBytes = 32;
    static constexpr std::size_t kSignatureBytes = 64;

    // Absent unless `base64` holds exactly one Ed25519 public key.
    static std::optional<UpdateKey> fromBase64(std::string_view base64);

    // Whether `signatureBase64` is a valid signature of `package` by this key's owner. A
    // signature that does not decode, or is not 64 bytes, fails.
    bool verifies(std::string_view package, std::string_view signatureBase64) const;

private:
    explicit UpdateKey(std::shared_ptr<void> key) : key_(std::move(key)) {}
    std::shared_ptr<void> key_;  // EVP_PKEY*
};

}  // namespace vorlane
