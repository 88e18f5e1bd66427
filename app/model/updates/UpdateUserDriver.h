#pragma once
// What the updater shows to the person, implemented by the widgets: the found update with its
// choice, the answers of a check the person started, and the install's progress and end.
#include <functional>
#include <optional>
#include <string>

#include "app/model/updates/Appcast.h"

namespace vorlane {

class UpdateUserDriver {
public:
    enum class Answer { install, later };

    virtual ~UpdateUserDriver() = default;
    // Whether one of the app's windows is active right now (a scheduled update is then shown
    // at once; otherwise the app's banners announce it).
    virtual bool appHasImmediateFocus() const = 0;
    // Brings the app in front of other apps.
    virtual void activateApp() = 0;
    // Offers the update; `answer` runs once with the person's choice.
    virtual void showUpdateFound(const UpdateOffer& offer, std::function<void(Answer)> answer) = 0;
    // Answers to a check the person started.
    virtual void showUpToDate() = 0;
    virtual void showCheckFailed() = 0;
    // The package is being downloaded, checked and installed.
    virtual void showInstalling(const UpdateOffer& offer) = 0;
    // The end of the install: absent error means the new version is in place.
    virtual void showInstallDone(const UpdateOffer& offer, const std::optional<std::string>& error) = 0;
};

}  // namespace vorlane
