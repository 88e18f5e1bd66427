#pragma once
// A throw-away Ed25519 key made by the test at run time: its public half in the form a build
// carries (base64 of the 32 raw bytes), and signatures in the form the feed carries.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "engine/support/Base64.h"

namespace vorlane::testing {

class TestSigningKey {
public:
    TestSigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {
        if (!key_) throw std::runtime_error("no Ed25519 key");
    }

    std::string publicBase64() const {
        unsigned char raw[32];
        std::size_t length = sizeof raw;
        if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &length) != 1) throw std::runtime_error("no public key");
        return base64Encode(std::string_view(reinterpret_cast<const char*>(raw), length));
    }

    std::string sign(std::string_view data) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        unsigned char signature[64];
        std::size_t length = sizeof signature;
        if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size()) != 1) {
            throw std::runtime_error("cannot sign");
        }
        return base64Encode(std::string_view(reinterpret_cast<const char*>(signature), length));
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace vorlane::testing
