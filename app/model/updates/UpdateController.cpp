#include "app/model/updates/UpdateController.h"

#include <algorithm>

#include "app/model/ModelLog.h"
#include "app/services/Texts.h"

namespace vorlane {
namespace {

constexpr int kStatusOK = 200;

const HttpResponse* answer(const Outcome<HttpResponse>& outcome) {
    if (!outcome.ok() || outcome.value().status != kStatusOK) return nullptr;
    return &outcome.value();
}

}  // namespace

UpdateController::UpdateController(UpdaterSetup setup, UpdaterServices services)
    : setup_(std::move(setup)), services_(services) {}

UpdateController::~UpdateController() {
    *alive_ = false;
    if (timer_) services_.scheduler.cancel(*timer_);
}

void UpdateController::startUpdater() { schedule(); }

bool UpdateController::automaticallyChecksForUpdates() const {
    const auto stored = services_.settings.value(kAutomaticKey);
    return !stored || !stored->is_boolean() || stored->get<bool>();
}

void UpdateController::setAutomaticallyChecksForUpdates(bool on) {
    services_.settings.setValue(kAutomaticKey, Json(on));
    schedule();
}

std::optional<Date> UpdateController::lastUpdateCheckDate() const {
    const auto stored = services_.settings.value(kLastCheckKey);
    if (!stored || !stored->is_number()) return std::nullopt;
    return Date{stored->get<double>()};
}

void UpdateController::schedule() {
    if (timer_) services_.scheduler.cancel(*timer_);
    timer_.reset();
    if (!automaticallyChecksForUpdates()) return;
    const Date now = services_.clock.now();
    const auto last = lastUpdateCheckDate();
    // Once a day; a check that is due (or a date in the future, after the clock was set back)
    // comes shortly after the start.
    double wait = last && *last <= now ? (*last + kInterval) - now : 0;
    wait = std::max(wait, kFirstDelay);
    timer_ = services_.scheduler.after(wait, [this] {
        timer_.reset();
        checkForUpdatesInBackground();
    });
}

HttpRequest UpdateController::feedRequest() const {
    HttpRequest request;
    request.url = setup_.feedURL;
    request.deadlineSeconds = kFeedDeadline;
    // Nothing but the version: no system profile, no language.
    request.headers = {{"User-Agent", "Vorlane/" + setup_.version}, {"Cache-Control", "no-cache"},
                       {"Accept-Language", "*"}};
    request.bodyLimit = kFeedLimit;
    request.authorityFile = setup_.authorityFile;
    return request;
}

void UpdateController::checkForUpdates() {
    services_.driver.activateApp();
    check(true);
}

void UpdateController::checkForUpdatesInBackground() { check(false); }

void UpdateController::check(bool userInitiated) {
    if (checking_ || installing_) return;
    checking_ = true;
    services_.http.get(feedRequest(), [this, alive = alive_, userInitiated](Outcome<HttpResponse> outcome) {
        if (!*alive) return;
        checked(userInitiated, outcome);
    });
}

void UpdateController::checked(bool userInitiated, const Outcome<HttpResponse>& outcome) {
    checking_ = false;
    services_.settings.setValue(kLastCheckKey, Json(services_.clock.now().secondsSinceReference));
    schedule();
    services_.events.updateCycleFinished();
    const HttpResponse* response = answer(outcome);
    // A feed cut off by the limit is no feed.
    const bool whole = response && response->body.size() < kFeedLimit;
    const auto items = whole ? Appcast::parse(response->body) : std::nullopt;
    if (!items) {
        if (userInitiated) services_.driver.showCheckFailed();
        return;
    }
    const auto found = Appcast::newestOffer(*items, setup_.currentBuild, services_.installer.packageType());
    if (!found) {
        if (userInitiated) services_.driver.showUpToDate();
        return;
    }
    if (userInitiated || services_.driver.appHasImmediateFocus()) {
        offer(*found);
    } else {
        services_.events.updateLeftToApp(*found);
    }
}

void UpdateController::offer(const UpdateOffer& found) {
    services_.events.updateAttended();
    services_.driver.showUpdateFound(found, [this, alive = alive_, found](UpdateUserDriver::Answer choice) {
        if (!*alive) return;
        if (choice == UpdateUserDriver::Answer::install) {
            install(found);
        } else {
            services_.events.updateInteractionFinished();
        }
    });
}

void UpdateController::install(const UpdateOffer& found) {
    if (installing_) return;
    installing_ = true;
    services_.driver.showInstalling(found);
    HttpRequest request;
    request.url = found.package.url;
    request.deadlineSeconds = kPackageDeadline;
    request.headers = {{"User-Agent", "Vorlane/" + setup_.version}, {"Accept-Language", "*"}};
    // One byte more than announced shows a package that is too long.
    request.bodyLimit = static_cast<std::size_t>(found.package.length) + 1;
    request.authorityFile = setup_.authorityFile;
    services_.http.get(request, [this, alive = alive_, found](Outcome<HttpResponse> outcome) {
        if (!*alive) return;
        downloaded(found, outcome);
    });
}

void UpdateController::downloaded(const UpdateOffer& found, const Outcome<HttpResponse>& outcome) {
    const HttpResponse* response = answer(outcome);
    if (!response) {
        installEnded(found, localized("The update could not be downloaded"));
        return;
    }
    if (response->body.size() != static_cast<std::size_t>(found.package.length) ||
        !setup_.key.verifies(response->body, found.package.signature)) {
        ModelLog::error("update " + found.buildText + " refused: its package is not the one signed");
        installEnded(found, localized("The update is damaged and was not installed"));
        return;
    }
    auto ended = [this, alive = alive_, found](std::optional<std::string> error) {
        if (!*alive) return;
        installEnded(found, error);
    };
    services_.installer.install(response->body, found.package.signature, std::move(ended));
}

void UpdateController::installEnded(const UpdateOffer& found, const std::optional<std::string>& error) {
    installing_ = false;
    if (!error) ModelLog::notice("update " + found.buildText + " installed");
    services_.driver.showInstallDone(found, error);
    services_.events.updateInteractionFinished();
}

}  // namespace vorlane
