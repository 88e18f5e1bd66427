#pragma once
// Watches the requests of one page for what makes it insecure: a resource fetched over plain
// HTTP (or an unencrypted socket). A main-frame request starts a new navigation and clears what
// was seen. Qt calls the interceptor on the GUI thread.
#include <functional>

#include <QWebEngineUrlRequestInterceptor>

namespace vorlane {

class SecurityWatch final : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    struct Calls {
        std::function<void()> navigationStarted;
        std::function<void()> plainResource;
    };

    SecurityWatch(Calls calls, QObject* parent = nullptr);
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    Calls calls_;
};

}  // namespace vorlane
