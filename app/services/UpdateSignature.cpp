#include "app/services/UpdateSignature.h"

#include <QByteArray>
#include <openssl/evp.h>

namespace vorlane {
namespace {

// Strict base64: any character outside the alphabet, or bad padding, is no value.
std::optional<QByteArray> decodeStrictly(std::string_view text) {
    auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

}  // namespace

std::optional<UpdateKey> UpdateKey::fromBase64(std::string_view base64) {
    const auto raw = decodeStrictly(base64);
    if (!raw || static_cast<std::size_t>(raw->size()) != kKeyBytes) return std::nullopt;
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(raw->constData()), kKeyBytes);
    if (!key) return std::nullopt;
    return UpdateKey(std::shared_ptr<void>(key, [](void* owned) { EVP_PKEY_free(static_cast<EVP_PKEY*>(owned)); }));
}

bool UpdateKey::verifies(std::string_view package, std::string_view signatureBase64) const {
    const auto signature = decodeStrictly(signatureBase64);
    if (!signature || static_cast<std::size_t>(signature->size()) != kSignatureBytes) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context) return false;
    // Ed25519 signs the message itself: no digest of its own is named.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_.get())) != 1) {
        return false;
    }
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->constData()),
                            static_cast<std::size_t>(signature->size()),
                            reinterpret_cast<const unsigned char*>(package.data()), package.size()) == 1;
}

}  // namespace vorlane
