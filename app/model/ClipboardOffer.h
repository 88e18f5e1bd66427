#pragma once
// A proxy line the user copied (a seller shows a bought proxy as host:port:login:password) that
// the profile does not hold yet, offered for adoption in one click: looking at the clipboard,
// keeping the offer (`clipboardProxy`), adopting or dismissing it. The clipboard's text
// is never logged, and the offer is shown without its password.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <QObject>

#include "app/model/Notices.h"
#include "app/model/ProfileStore.h"
#include "app/model/ProxyList.h"
#include "app/model/Published.h"
#include "app/services/DesktopServices.h"
#include "engine/apps/ProxyImport.h"

namespace vorlane {

class ClipboardOffer final : public QObject {
    Q_OBJECT
public:
    // The longest clipboard text looked at, in user-perceived characters.
    static constexpr std::size_t kMaxCharacters = 3999;

    // Offers what the store's profile does not hold yet; an adopted proxy goes to `proxies`.
    ClipboardOffer(Clipboard& clipboard, ProfileStore& store, ProxyList& proxies, Notices& notices);

    // The proxy offered, if any.
    Published<ClipboardOffer, std::optional<ProxyImport>> clipboardProxy{this, &ClipboardOffer::clipboardProxyChanged};

    // Cheap while the clipboard is unchanged: its text is read only when its change count
    // moved. A new proxy line replaces the offer; anything else leaves it as it is.
    void checkClipboard();
    // Adds the offered proxy and starts a check of it (the offer goes at once).
    void adoptClipboardProxy();
    // "Not now": the offer goes; the same clipboard content is not offered again.
    void dismiss();

    std::int64_t clipboardSeen() const { return seen_; }

    // What the offer shows: "host:port", and " · login" when there is a login.
    static std::string offerLine(const ProxyImport& proxy);

signals:
    void clipboardProxyChanged();

private:
    Clipboard& clipboard_;
    ProfileStore& store_;
    ProxyList& proxies_;
    Notices& notices_;
    std::int64_t seen_ = -1;  // the change count at the last look; -1: none yet
};

}  // namespace vorlane
