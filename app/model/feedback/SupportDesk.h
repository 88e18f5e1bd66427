#pragma once
// The maker's web service as the app's sheets use it: the service this run talks to (its
// address may come from the environment), feedback forms that send to it, and the client that
// reads its release notes.
#include <map>
#include <memory>
#include <string>

#include "app/model/feedback/FeedbackForm.h"
#include "app/model/feedback/WebService.h"
#include "app/services/BuildInfo.h"
#include "app/services/DesktopServices.h"

namespace vorlane {

class SupportDesk {
public:
    SupportDesk(AppHttpClient& http, const std::map<std::string, std::string>& environment);

    AppHttpClient& http() const { return http_; }
    const WebService& service() const { return service_; }
    // A form for one message, from this build, in the interface's language (`locale`).
    std::unique_ptr<FeedbackForm> feedbackForm(const BuildInfo& build, std::string locale) const;

private:
    AppHttpClient& http_;
    WebService service_;
};

}  // namespace vorlane
