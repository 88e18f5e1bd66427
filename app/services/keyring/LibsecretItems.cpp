// The keyring module: libsecret and the GIO, GObject and mount libraries it brings, opened by the
// app at its first use of the keyring (makeKeyringItems).
#include "app/services/LibsecretItems.h"

#include <string>

#include <libsecret/secret.h>

namespace vorlane {
namespace {

const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema made{};
        made.name = "com.vorlane.app.proxy-password";
        made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &value;
}

// A status of our vocabulary for a GLib error, consumed.
int statusOf(GError* error) {
    int status = error->code > 0 ? -error->code : -1;
    if (status == SecretItems::kItemNotFound || status == SecretItems::kSuccess) status = -1;
    g_error_free(error);
    return status;
}

}  // namespace

SecretItems::Found LibsecretItems::find(std::string_view service, std::string_view account) {
    const std::string s(service), a(account);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                                                nullptr);
    if (error) return {statusOf(error), std::nullopt};
    if (!secret) return {kItemNotFound, std::nullopt};
    Found found{kSuccess, std::string(secret)};
    secret_password_free(secret);
    return found;
}

int LibsecretItems::update(std::string_view service, std::string_view account, std::string_view secret) {
    const Found existing = find(service, account);
    if (existing.status != kSuccess) return existing.status;
    return add(service, account, secret, "Vorlane - proxy password");
}

int LibsecretItems::add(std::string_view service, std::string_view account, std::string_view secret,
                        std::string_view label) {
    const std::string s(service), a(account), value(secret), title(label);
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, title.c_str(),
                                                       value.c_str(), nullptr, &error, "service", s.c_str(),
                                                       "account", a.c_str(), nullptr);
    if (error) return statusOf(error);
    return stored ? kSuccess : -1;
}

int LibsecretItems::remove(std::string_view service, std::string_view account) {
    const std::string s(service), a(account);
    GError* error = nullptr;
    const gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) return statusOf(error);
    return removed ? kSuccess : kItemNotFound;
}

int LibsecretItems::removeAll(std::string_view service) {
    // Clearing by the service alone removes every item that carries it.
    const std::string s(service);
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), nullptr);
    if (error) return statusOf(error);
    return removed ? kSuccess : kItemNotFound;
}

}  // namespace vorlane

// The module's one entry: new items of the Secret Service, owned by the caller.
extern "C" __attribute__((visibility("default"))) vorlane::SecretItems* vorlane_keyring_items() {
    return new vorlane::LibsecretItems();
}
