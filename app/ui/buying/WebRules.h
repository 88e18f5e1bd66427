#pragma once
// The rules an embedded seller page follows, apart from any browser engine so that they can be
// checked on their own: when a page counts as secure, what happens to a navigation, which
// address "Open in browser" may hand to the browser, and the host the address field shows.
#include <optional>

#include <QString>
#include <QUrl>

namespace vorlane {

// What the page has seen since its last main-frame navigation began.
struct PageSecurity {
    bool certificateError = false;  // a certificate was refused
    bool plainSubresource = false;  // a resource came over plain HTTP (or an unencrypted socket)
};

// A page over plain "http" is never secure; any other page is secure while nothing of `seen`
// happened. A page without an address (nothing loaded yet) follows `seen` alone.
bool pageSecure(const QUrl& url, const PageSecurity& seen);

// Whether a request address travels unencrypted ("http", "ws"): seen on a sub-resource, it makes
// the page insecure.
bool plainTransport(const QUrl& url);

enum class NavigationAnswer {
    allow,     // the page loads it
    handOver,  // the page stays; the system opens the address in the app that handles it
    refuse,    // the page stays and nothing happens
};

// Web addresses (http, https, about, blob, data, in any case) and requests without an address
// or scheme load in the page. Local files and the engine's own schemes never leave it. Any other
// scheme (mail, messengers, other apps) goes to the system, but only when the user clicked a
// link: a script or a redirect never starts another app.
NavigationAnswer navigationAnswer(const QUrl& url, bool userClick);

// What "Open in browser" opens: the page's address when it is http(s), else the partner's when
// that is; nothing otherwise (data:, about: and the like never reach the browser).
std::optional<QUrl> browserAddress(const QUrl& page, const QUrl& partner);

// The host the address field shows: the page's, else the partner's, else empty.
QString shownHost(const QUrl& page, const QUrl& partner);

}  // namespace vorlane
