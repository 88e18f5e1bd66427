#include "app/services/LiveEngine.h"

#include "app/services/EngineTexts.h"
#include "app/services/Texts.h"
#include "engine/model/Brand.h"
#include "engine/protocol/EngineReply.h"

namespace vorlane {
namespace {

bool isCurrentVersion(const Json& stored) {
    return stored.is_number_integer() && stored.get<std::int64_t>() == EngineStatus::kCurrentVersion;
}

}  // namespace

LiveEngine::LiveEngine(TunnelControl& tunnel, ProviderChannel& channel, SettingsStore& settings, Scheduler& scheduler)
    : tunnel_(tunnel), channel_(channel), settings_(settings), scheduler_(scheduler) {}

LiveEngine::~LiveEngine() {
    *alive_ = false;
    if (observing_) tunnel_.onStatusChanged = nullptr;
}

void LiveEngine::reportAvailability(const EngineAvailability& value) {
    availability_ = value;
    report(value);
}

bool LiveEngine::pausedSetting() const {
    const auto stored = settings_.value(kPausedKey);
    return stored && stored->is_boolean() && stored->get<bool>();
}

// --- installation ------------------------------------------------------------------------------

void LiveEngine::activate() {
    reportAvailability(EngineAvailability::Kind::installing);
    std::weak_ptr<bool> alive = alive_;
    InstallHandlers handlers;
    handlers.replacing = [this, alive](const std::string& existing, const std::string& replacement) {
        if (alive.expired()) return;
        if (existing != replacement && onReplacing) onReplacing();
    };
    handlers.needsApproval = [this, alive] {
        if (!alive.expired()) reportAvailability(EngineAvailability::Kind::needsApproval);
    };
    handlers.finished = [this, alive](bool completed) {
        if (alive.expired()) return;
        if (completed) {
            startTunnel();
        } else {
            reportAvailability(EngineAvailability::failed(localized("Restart your computer to update the Vorlane service")));
        }
    };
    handlers.failed = [this, alive](const std::string& error) {
        if (!alive.expired()) reportAvailability(EngineAvailability::failed(error));
    };
    tunnel_.submitActivation(std::move(handlers));
}

void LiveEngine::reactivate() { activate(); }

// --- the daemon's configuration and run state ------------------------------------------------

void LiveEngine::startTunnel() {
    reportAvailability(EngineAvailability::Kind::starting);
    std::weak_ptr<bool> alive = alive_;
    tunnel_.loadConfiguration([this, alive](Outcome<std::optional<TunnelConfiguration>> loaded) {
        if (alive.expired()) return;
        if (!loaded.ok()) {
            reportAvailability(EngineAvailability::failed(loaded.error()));
            return;
        }
        const bool paused = pausedSetting();
        const auto& existing = loaded.value();
        const auto proceed = [this, alive, paused] {
            if (alive.expired()) return;
            manager_ = true;
            observeTunnel();
            if (paused) {
                tunnel_.stop();
                reportAvailability(EngineAvailability::Kind::paused);
                return;
            }
            const auto status = tunnel_.status();
            if (status == TunnelStatus::disconnected || status == TunnelStatus::invalid) {
                tunnel_.start([this, alive](std::optional<std::string> error) {
                    if (alive.expired()) return;
                    if (error) {
                        reportAvailability(EngineAvailability::failed(*error));
                        return;
                    }
                    waitForConnection(kConnectChecks);
                });
                return;
            }
            waitForConnection(kConnectChecks);
        };
        if (existing && isCurrentVersion(existing->engineVersion) && existing->enabled && existing->onDemand != paused) {
            proceed();
            return;
        }
        TunnelConfiguration configuration{Json(EngineStatus::kCurrentVersion), true, !paused};
        tunnel_.saveConfiguration(configuration, [this, alive, proceed](std::optional<std::string> error) {
            if (alive.expired()) return;
            if (error) {
                reportAvailability(EngineAvailability::failed(*error));
                return;
            }
            tunnel_.loadConfiguration([this, alive, proceed](Outcome<std::optional<TunnelConfiguration>> reloaded) {
                if (alive.expired()) return;
                if (!reloaded.ok()) {
                    reportAvailability(EngineAvailability::failed(reloaded.error()));
                    return;
                }
                proceed();
            });
        });
    });
}

void LiveEngine::waitForConnection(int checksLeft) {
    // Every check that does not find the daemon answering is followed by a pause; once it
    // answers the remaining checks pass at once.
    if (checksLeft <= 0 || tunnel_.status() == TunnelStatus::connected) {
        refreshAvailability();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    scheduler_.after(kConnectInterval, [this, alive, checksLeft] {
        if (!alive.expired()) waitForConnection(checksLeft - 1);
    });
}

void LiveEngine::observeTunnel() {
    observing_ = true;
    std::weak_ptr<bool> alive = alive_;
    tunnel_.onStatusChanged = [this, alive] {
        scheduler_.post([this, alive] {
            if (!alive.expired()) refreshAvailability();
        });
    };
}

void LiveEngine::refreshAvailability() {
    if (!manager_) return;
    switch (tunnel_.status()) {
        case TunnelStatus::invalid:
        case TunnelStatus::disconnected:
            if (pausedSetting()) {
                reportAvailability(EngineAvailability::Kind::paused);
            } else {
                reportAvailability(EngineAvailability::Kind::starting);
                tunnel_.start([](std::optional<std::string>) {});
            }
            break;
        case TunnelStatus::connecting:
        case TunnelStatus::reasserting:
            reportAvailability(EngineAvailability::Kind::starting);
            break;
        case TunnelStatus::connected:
            reportAvailability(EngineAvailability::Kind::running);
            break;
        case TunnelStatus::disconnecting:
            break;
    }
}

// --- requests ----------------------------------------------------------------------------------

void LiveEngine::apply(EngineState state, StatusCompletion done) {
    std::string digest = state.digest();
    std::weak_ptr<bool> alive = alive_;
    send(EngineRequest(EngineRequest::Command::apply, std::move(state)), kApplyDeadline,
         [this, alive, digest = std::move(digest), done = std::move(done)](Outcome<EngineStatus> outcome) {
             if (!alive.expired() && outcome.ok() && outcome.value().stateDigest)
                 applied_ = Applied{digest, *outcome.value().stateDigest};
             done(std::move(outcome));
         });
}

std::string LiveEngine::stateDigest(const EngineState& state) const {
    const std::string digest = state.digest();
    if (applied_ && applied_->state == digest) return applied_->reported;
    // Never equal to a digest of the daemon's: those are keyed, this one is not.
    return "unapplied " + digest;
}

void LiveEngine::status(StatusCompletion done) {
    send(EngineRequest(EngineRequest::Command::status), kStatusDeadline, std::move(done));
}

void LiveEngine::check(std::optional<Uuid> proxyID, bool lookup, StatusCompletion done) {
    send(EngineRequest(EngineRequest::Command::check, std::nullopt, proxyID, lookup), kCheckDeadline, std::move(done));
}

void LiveEngine::send(const EngineRequest& request, double deadline, StatusCompletion done) {
    if (!manager_ || tunnel_.status() != TunnelStatus::connected) {
        std::string error = localized("The Vorlane service isn't running");
        scheduler_.post([done = std::move(done), error = std::move(error)] {
            done(Outcome<EngineStatus>::failure(error));
        });
        return;
    }
    std::string document;
    try {
        document = request.encode();
    } catch (const std::exception& error) {
        std::string text = error.what();
        scheduler_.post([done = std::move(done), text = std::move(text)] { done(Outcome<EngineStatus>::failure(text)); });
        return;
    }
    channel_.send(std::move(document), deadline, [done = std::move(done)](ChannelReply reply) {
        const std::string silent = localized("The Vorlane service didn't respond. Update %@", {Brand::name});
        switch (reply.kind) {
            case ChannelReply::Kind::failed:
                done(Outcome<EngineStatus>::failure(localizedEngineText(reply.error)));
                return;
            case ChannelReply::Kind::timedOut:
                done(Outcome<EngineStatus>::failure(silent));
                return;
            case ChannelReply::Kind::reply:
                break;
        }
        std::optional<EngineReply> decoded;
        try {
            if (!reply.data.empty()) decoded = EngineReply::decode(reply.data);
        } catch (const std::exception&) {
        }
        if (!decoded) {
            done(Outcome<EngineStatus>::failure(silent));
        } else if (decoded->error) {
            done(Outcome<EngineStatus>::failure(localizedEngineError(*decoded)));
        } else if (!decoded->status) {
            done(Outcome<EngineStatus>::failure(localized("Empty response from the Vorlane service")));
        } else {
            done(Outcome<EngineStatus>::success(std::move(*decoded->status)));
        }
    });
}

// --- pause and removal -------------------------------------------------------------------------

void LiveEngine::setPaused(bool paused, Completion done) {
    std::weak_ptr<bool> alive = alive_;
    if (!manager_) {
        settings_.setValue(kPausedKey, paused);
        scheduler_.post([this, alive, paused, done = std::move(done)] {
            if (!alive.expired() && paused) reportAvailability(EngineAvailability::Kind::paused);
            done(std::nullopt);
        });
        return;
    }
    // The switch is written only once the service has been switched: a change the system did
    // not allow (a password dialog the user cancelled) leaves the setting, the service and the
    // availability as they were, and says so.
    const auto refused = [paused](const std::string& error) {
        return paused ? localized("Vorlane could not pause: %@", {error}) : localized("Vorlane could not resume: %@", {error});
    };
    tunnel_.loadConfiguration([this, alive, paused, refused, done = std::move(done)](
                                  Outcome<std::optional<TunnelConfiguration>> loaded) mutable {
        if (alive.expired()) return done(std::nullopt);
        TunnelConfiguration configuration = loaded.ok() && loaded.value()
                                                ? *loaded.value()
                                                : TunnelConfiguration{Json(EngineStatus::kCurrentVersion), true, true};
        configuration.onDemand = !paused;
        tunnel_.saveConfiguration(configuration, [this, alive, paused, refused, done = std::move(done)](
                                                     std::optional<std::string> error) mutable {
            if (alive.expired()) return done(std::nullopt);
            if (error) return done(refused(*error));
            settings_.setValue(kPausedKey, paused);
            tunnel_.loadConfiguration([this, alive, paused, refused, done = std::move(done)](
                                          Outcome<std::optional<TunnelConfiguration>> reloaded) mutable {
                if (alive.expired()) return done(std::nullopt);
                if (!reloaded.ok()) return done(refused(reloaded.error()));
                if (paused) {
                    tunnel_.stop();
                    reportAvailability(EngineAvailability::Kind::paused);
                    return done(std::nullopt);
                }
                reportAvailability(EngineAvailability::Kind::starting);
                tunnel_.start([refused, done = std::move(done)](std::optional<std::string> startError) {
                    done(startError ? std::optional(refused(*startError)) : std::nullopt);
                });
            });
        });
    });
}

void LiveEngine::uninstall(Completion done) {
    if (observing_) {
        tunnel_.onStatusChanged = nullptr;
        observing_ = false;
    }
    std::weak_ptr<bool> alive = alive_;
    tunnel_.loadConfiguration([this, alive, done = std::move(done)](
                                  Outcome<std::optional<TunnelConfiguration>> loaded) mutable {
        if (alive.expired()) return done(std::nullopt);
        if (loaded.ok() && loaded.value()) {
            tunnel_.stop();
            tunnel_.removeConfiguration([this, alive, done = std::move(done)](std::optional<std::string> error) mutable {
                if (alive.expired()) return done(std::nullopt);
                if (error) return done(error);
                removeConfigurationThenDeactivate(std::move(done));
            });
            return;
        }
        removeConfigurationThenDeactivate(std::move(done));
    });
}

void LiveEngine::removeConfigurationThenDeactivate(Completion done) {
    manager_ = false;
    const std::uint64_t request = nextRequest_++;
    deactivation_ = request;
    deactivationDone_ = std::move(done);
    std::weak_ptr<bool> alive = alive_;
    const auto complete = [this, alive, request](std::optional<std::string> error) {
        if (alive.expired() || deactivation_ != request) return;
        deactivation_.reset();
        Completion finish = std::move(deactivationDone_);
        deactivationDone_ = nullptr;
        if (!error) {
            settings_.setValue(kPausedKey, false);
            reportAvailability(EngineAvailability::Kind::unknown);
        }
        finish(error);
    };
    InstallHandlers handlers;
    handlers.needsApproval = [this, alive] {
        if (!alive.expired()) reportAvailability(EngineAvailability::Kind::needsApproval);
    };
    handlers.finished = [complete](bool) { complete(std::nullopt); };
    handlers.failed = [complete](const std::string& error) { complete(error); };
    tunnel_.submitDeactivation(std::move(handlers));
}

}  // namespace vorlane
