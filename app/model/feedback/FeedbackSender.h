#pragma once
// Sends a message to the maker: the text (at most 5000 characters, a character being what a
// person sees as one), the reply address and the meta line, as one JSON object posted to the
// web service's feedback endpoint. Nothing of the message or the address is logged.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "app/model/feedback/WebService.h"
#include "app/services/BuildInfo.h"
#include "app/services/DesktopServices.h"

namespace vorlane {

class FeedbackSender {
public:
    static constexpr std::size_t kLimit = 5000;
    static constexpr double kDeadlineSeconds = 15;

    // `system`: the operating system as the meta line names it (systemDescription()).
    FeedbackSender(AppHttpClient& http, WebService service, BuildInfo build, std::string system);

    // "Vorlane 1.4 (57) · Debian GNU/Linux 12 (bookworm) · de_DE": the version and build ("?"
    // for either that is unknown), the system and the interface locale.
    std::string metaLine(std::string_view locale) const;

    // True when the service accepted the message (any 2xx status). The completion runs later on
    // the main thread, exactly once; a send to an address that is neither https nor loopback
    // http fails at once.
    void send(const std::string& message, const std::string& email, const std::string& meta,
              std::function<void(bool)> done);

    // The body of the request: {"email":…,"message":…,"meta":…}, compact, the message cut to
    // its first kLimit characters.
    static std::string requestBody(const std::string& message, const std::string& email, const std::string& meta);
    // The name and version of the running system.
    static std::string systemDescription();

    const WebService& service() const { return service_; }

private:
    AppHttpClient& http_;
    WebService service_;
    BuildInfo build_;
    std::string system_;
};

// User-perceived characters (extended grapheme clusters) of a text, and its first `count` of them.
std::size_t characterCount(std::string_view text);
std::string firstCharacters(std::string_view text, std::size_t count);

}  // namespace vorlane
