#include "app/model/ClipboardOffer.h"

#include <algorithm>

#include <QString>
#include <QTextBoundaryFinder>

#include "app/services/Texts.h"
#include "engine/apps/ProxyImport.h"

namespace vorlane {
namespace {

// Whether the text holds more user-perceived characters than the limit (counted only as far as
// needed).
bool longerThan(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return false;  // never more characters than bytes
    const QString whole = QString::fromStdString(text);
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, whole);
    std::size_t count = 0;
    while (characters.toNextBoundary() != -1) {
        if (++count > limit) return true;
    }
    return false;
}

}  // namespace

ClipboardOffer::ClipboardOffer(Clipboard& clipboard, ProfileStore& store, ProxyList& proxies, Notices& notices)
    : clipboard_(clipboard), store_(store), proxies_(proxies), notices_(notices) {}

void ClipboardOffer::checkClipboard() {
    const std::int64_t count = clipboard_.changeCount();
    if (count == seen_) return;
    seen_ = count;
    const auto text = clipboard_.text();
    if (!text || longerThan(*text, kMaxCharacters)) return;
    auto parsed = ProxyImport::parseList(*text, ProxyKind::socks5);
    const auto& known = store_.profile().proxies;
    std::erase_if(parsed, [&known](const ProxyImport& found) {
        return std::any_of(known.begin(), known.end(), [&found](const ProxyProfile& proxy) {
            return proxy.host == found.host && proxy.port == found.port && proxy.username == found.username;
        });
    });
    if (parsed.empty()) return;
    // A bare host and port is offered only when written as an address with a scheme: copied
    // text is full of "name:number" pairs that are no proxy.
    if (parsed.front().username.empty() && text->find("://") == std::string::npos) return;
    clipboardProxy.set(std::move(parsed.front()));
}

void ClipboardOffer::adoptClipboardProxy() {
    auto offered = clipboardProxy();
    if (!offered) return;
    clipboardProxy.set(std::nullopt);
    if (proxies_.addProxies({*offered}) == 0) return;
    notices_.show(localized("Proxy added. Checking what services see…"));
    if (const auto selected = proxies_.selectedProxy()) proxies_.checkProxy(*selected);
}

void ClipboardOffer::dismiss() { clipboardProxy.set(std::nullopt); }

std::string ClipboardOffer::offerLine(const ProxyImport& proxy) {
    // An IPv6 address keeps its brackets, so that its port stays apart.
    const bool ipv6 = proxy.host.find(':') != std::string::npos;
    std::string line = (ipv6 ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port);
    if (!proxy.username.empty()) line += " · " + proxy.username;
    return line;
}

}  // namespace vorlane
