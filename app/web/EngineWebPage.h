#pragma once
// A seller's page on the browser engine: one web view with a guarded page, its state mirrored
// for the purchase sheet, and the windows its scripts open. "Secure" is derived (pageSecure):
// what the request watch and certificate errors report since the last main-frame navigation.
// At most kMaxPopups windows are open at once; a window whose script closes it, or that the
// user closes, is destroyed with its page, and the page's end closes the ones still open.
#include <vector>

#include <QPointer>
#include <QWebEngineProfile>

#include "app/ui/buying/WebPageView.h"
#include "app/ui/buying/WebRules.h"

class QWebEnginePage;
class QWebEngineView;

namespace vorlane {

class GuardedPage;
class SecurityWatch;

class EngineWebPage final : public WebPageView {
    Q_OBJECT
public:
    static constexpr int kMaxPopups = 3;
    static constexpr int kPopupWidth = 520;
    static constexpr int kPopupHeight = 720;

    EngineWebPage(QWebEngineProfile* profile, UrlOpener& urls, QWidget* parent = nullptr);
    ~EngineWebPage() override;

    void load(const QUrl& url) override;
    QUrl url() const override;
    QString title() const override;
    bool loading() const override { return loading_; }
    bool secure() const override;
    bool canGoBack() const override;
    bool canGoForward() const override;
    void back() override;
    void forward() override;
    void reload() override;

    QWebEngineView* view() const { return view_; }
    QWebEnginePage* webPage() const;
    // The windows open now, in the order they were opened.
    std::vector<QWidget*> popups() const;

private:
    QWebEnginePage* openPopup();
    void sync();

    QWebEngineProfile* profile_;
    UrlOpener& urls_;
    QWebEngineView* view_ = nullptr;
    GuardedPage* page_ = nullptr;
    SecurityWatch* watch_ = nullptr;
    PageSecurity seen_;
    bool loading_ = false;
    bool started_ = false;
    std::vector<QPointer<QWidget>> popups_;
};

}  // namespace vorlane
