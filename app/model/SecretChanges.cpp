#include "app/model/SecretChanges.h"

#include <exception>

#include <QPointer>

#include "app/model/ModelLog.h"

namespace vorlane {

SecretChanges::SecretChanges(SecretItems& items, BackgroundWork* writes) : credentials_(items), writes_(writes) {}

void SecretChanges::change(Change change, std::function<void(std::optional<std::string>)> then) {
    QPointer<SecretChanges> self(this);
    auto job = [store = credentials_, change = std::move(change), then = std::move(then),
                self]() -> std::function<void()> {
        std::optional<std::string> failure;
        bool storeFailed = false;
        try {
            change(store);
        } catch (const KeyringError& error) {
            failure = error.what();
            storeFailed = error.storeFailed();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // Whether the store answers is known from every use of it.
        return [self, then, failure, storeFailed] {
            if (!self) return;
            if (storeFailed && !self->keyringUnavailable()) {
                ModelLog::error("passwords are not kept: the keyring did not answer: " + failure.value_or(""));
            }
            self->keyringUnavailable.set(storeFailed);
            if (then) then(failure);
        };
    };
    if (writes_) {
        writes_->post(std::move(job));
    } else {
        ImmediateWork().post(std::move(job));
    }
}

}  // namespace vorlane
