// Any bytes as an echo reply read through a proxy: no crash; an address, when found, is a real
// IPv4 or IPv6 address; completeness never depends on bytes after the head beyond their count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/exitcheck/ProxyProbeAnswer.h"
#include "engine/support/IPLiteral.h"
#include "engine/support/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlane;
    const Bytes bytes(data, data + size);
    const bool complete = ProxyProbe::replyComplete(bytes);
    if (complete) {
        Bytes longer = bytes;
        longer.push_back('x');
        if (!ProxyProbe::replyComplete(longer)) std::abort();  // more bytes never undo completeness
    }
    const std::string text = text::decodeUtf8Lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto answer = ProxyProbe::Answer::parse(text);
    if (answer.kind == ProxyProbe::Answer::Kind::address &&
        (answer.address.size() > 45 || !Upstream::isIPLiteral(answer.address)))
        std::abort();
    if (answer.kind != ProxyProbe::Answer::Kind::address && !answer.address.empty()) std::abort();
    return 0;
}
