#include "app/model/feedback/SupportDesk.h"

#include "app/model/feedback/FeedbackSender.h"

namespace vorlane {

SupportDesk::SupportDesk(AppHttpClient& http, const std::map<std::string, std::string>& environment)
    : http_(http), service_(WebService::fromEnvironment(environment)) {}

std::unique_ptr<FeedbackForm> SupportDesk::feedbackForm(const BuildInfo& build, std::string locale) const {
    FeedbackSender sender(http_, service_, build, FeedbackSender::systemDescription());
    return std::make_unique<FeedbackForm>(std::move(sender), std::move(locale));
}

}  // namespace vorlane
