#pragma once
// Downloads the update feed and reads its release notes. Every call asks anew (no cache).
#include <functional>
#include <optional>
#include <vector>

#include "app/model/feedback/ReleaseNote.h"
#include "app/model/feedback/WebService.h"
#include "app/services/DesktopServices.h"

namespace vorlane {

struct ReleaseNotesFeed {
    static constexpr double kDeadlineSeconds = 15;
    // A feed larger than this is taken as broken (the cut body does not parse).
    static constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;

    // The notes, newest build first, possibly none; absent when the request failed, the status
    // was anything but 200 or the feed did not read. The completion runs later, on the main
    // thread.
    using Done = std::function<void(std::optional<std::vector<ReleaseNote>>)>;
    static void fetch(AppHttpClient& http, const WebService& service, Done done);

    static HttpRequest request(const WebService& service);
};

}  // namespace vorlane
