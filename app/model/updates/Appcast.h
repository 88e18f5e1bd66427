#pragma once
// The update feed: an RSS document at "/updates/appcast.xml" of the maker's web service whose
// items carry, besides the usual RSS elements, our own version elements under the "vorlane:"
// prefix, and one enclosure per package kind:
//
//   <item>
//     <vorlane:version>61</vorlane:version>                       the build, which orders releases
//     <vorlane:shortVersionString>1.5</vorlane:shortVersionString> the version people see
//     <enclosure url="https://…" length="1234" type="application/gzip"
//                vorlane:edSignature="base64 of the Ed25519 signature of the package"/>
//   </item>
//
// Names are matched as written (prefix included), as the release notes' reader does.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

struct UpdateEnclosure {
    std::string url;
    std::int64_t length = 0;
    std::string type;
    std::string signature;  // base64
    friend bool operator==(const UpdateEnclosure&, const UpdateEnclosure&) = default;
};

struct UpdateItem {
    std::int64_t build = 0;
    std::string buildText;       // as the feed writes it ("61")
    std::string displayVersion;  // "1.5"
    std::vector<UpdateEnclosure> enclosures;
};

// A release newer than the running build, with the package this installation can take.
struct UpdateOffer {
    std::int64_t build = 0;
    std::string buildText;
    std::string displayVersion;
    UpdateEnclosure package;
};

namespace Appcast {

inline constexpr std::string_view kFeedPath = "/updates/appcast.xml";
inline constexpr std::string_view kVersionElement = "vorlane:version";
inline constexpr std::string_view kShortVersionElement = "vorlane:shortVersionString";
inline constexpr std::string_view kSignatureAttribute = "vorlane:edSignature";

// The items of a feed; absent when the document is not well-formed (a truncated body included).
std::optional<std::vector<UpdateItem>> parse(std::string_view xml);

// The newest item above `currentBuild` that has a usable package of `packageType`: an https
// address, a positive length and a signature. Absent when there is none.
std::optional<UpdateOffer> newestOffer(const std::vector<UpdateItem>& items, std::int64_t currentBuild,
                                       std::string_view packageType);

}  // namespace Appcast
}  // namespace vorlane
