#pragma once
// Reading the reply of an address-echo endpoint that the proxy probe fetched through a proxy.
#include <string>
#include <string_view>

#include "engine/support/Bytes.h"

namespace vorlane::ProxyProbe {

// What one echo reply says.
struct Answer {
    enum class Kind { address, loginRejected, nothing };

    Kind kind = Kind::nothing;
    std::string address;  // the exit address, for Kind::address only

    static Answer exitAddress(std::string text) { return Answer{Kind::address, std::move(text)}; }
    static Answer rejectedLogin() { return Answer{Kind::loginRejected, {}}; }
    static Answer none() { return Answer{Kind::nothing, {}}; }

    // An HTTP/1.x reply: 407 or 401 is a refused proxy login; a 200 whose body is a trace page with an
    // "ip" line, or a bare IPv4 or IPv6 address, gives that address; anything else nothing.
    static Answer parse(std::string_view reply);

    friend bool operator==(const Answer&, const Answer&) = default;
};

// Whether the bytes read so far hold a whole reply: a complete head with a Content-Length whose
// body bytes have all arrived. Without a usable Content-Length the reply ends with the stream.
bool replyComplete(const Bytes& received);

}  // namespace vorlane::ProxyProbe
