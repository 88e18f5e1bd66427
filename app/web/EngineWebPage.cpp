#include "app/web/EngineWebPage.h"

#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineHistory>
#include <QWebEngineHttpRequest>
#include <QWebEngineView>

#include "app/model/ModelLog.h"
#include "app/web/GuardedPage.h"
#include "app/web/SecurityWatch.h"

namespace vorlane {
namespace {

// The window of a page's popup: titled with the host, closable and resizable, never minimised.
// Closing it destroys it, its view and its page.
QWidget* popupWindow(QWebEngineView*& view) {
    auto* window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                            Qt::WindowCloseButtonHint);
    window->setObjectName("popupWindow");
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(EngineWebPage::kPopupWidth, EngineWebPage::kPopupHeight);
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    view = new QWebEngineView(window);
    column->addWidget(view);
    return window;
}

void centre(QWidget& window) {
    if (const QScreen* screen = window.screen()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
}

}  // namespace

EngineWebPage::EngineWebPage(QWebEngineProfile* profile, UrlOpener& urls, QWidget* parent)
    : WebPageView(parent), profile_(profile), urls_(urls) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    view_ = new QWebEngineView(this);
    page_ = new GuardedPage(profile_, urls_, [this] { return openPopup(); }, view_);
    watch_ = new SecurityWatch({.navigationStarted = [this] { seen_ = {}; },
                                .plainResource =
                                    [this] {
                                        if (seen_.plainSubresource) return;
                                        seen_.plainSubresource = true;
                                        sync();
                                    }},
                               this);
    page_->setUrlRequestInterceptor(watch_);
    view_->setPage(page_);
    column->addWidget(view_);

    connect(page_, &QWebEnginePage::loadStarted, this, [this] {
        loading_ = true;
        sync();
    });
    connect(page_, &QWebEnginePage::loadFinished, this, [this] {
        loading_ = false;
        sync();
    });
    connect(page_, &QWebEnginePage::urlChanged, this, &EngineWebPage::sync);
    connect(page_, &QWebEnginePage::titleChanged, this, &EngineWebPage::sync);
    connect(page_, &QWebEnginePage::certificateError, this, [this](const QWebEngineCertificateError& error) {
        QWebEngineCertificateError refused = error;
        refused.rejectCertificate();
        seen_.certificateError = true;
        sync();
    });
    // A script of the main page closing its own window changes nothing: the sheet owns it.
}

EngineWebPage::~EngineWebPage() {
    // The windows go with the page that opened them (and before the profile they use).
    for (const auto& popup : popups_) delete popup.data();
}

void EngineWebPage::load(const QUrl& url) {
    if (started_ || !page_->url().isEmpty()) return;
    started_ = true;
    QWebEngineHttpRequest request(url);
    page_->load(request);
}

QUrl EngineWebPage::url() const { return page_->url(); }
QString EngineWebPage::title() const { return page_->title(); }
bool EngineWebPage::secure() const { return pageSecure(url(), seen_); }
bool EngineWebPage::canGoBack() const { return page_->history()->canGoBack(); }
bool EngineWebPage::canGoForward() const { return page_->history()->canGoForward(); }
void EngineWebPage::back() { page_->triggerAction(QWebEnginePage::Back); }
void EngineWebPage::forward() { page_->triggerAction(QWebEnginePage::Forward); }
void EngineWebPage::reload() { page_->triggerAction(QWebEnginePage::Reload); }
QWebEnginePage* EngineWebPage::webPage() const { return page_; }

std::vector<QWidget*> EngineWebPage::popups() const {
    std::vector<QWidget*> open;
    for (const auto& popup : popups_) {
        if (popup) open.push_back(popup.data());
    }
    return open;
}

QWebEnginePage* EngineWebPage::openPopup() {
    std::erase_if(popups_, [](const QPointer<QWidget>& popup) { return popup.isNull(); });
    if (popups_.size() >= static_cast<std::size_t>(kMaxPopups)) {
        ModelLog::notice("a seller's page asked for one window too many; refused");
        return nullptr;
    }
    QWebEngineView* view = nullptr;
    QWidget* window = popupWindow(view);
    auto* page = new GuardedPage(profile_, urls_, [this] { return openPopup(); }, view);
    view->setPage(page);
    connect(page, &QWebEnginePage::urlChanged, window,
            [window](const QUrl& url) { window->setWindowTitle(url.host()); });
    // The page's script closes its window: the window goes, and with it the page.
    connect(page, &QWebEnginePage::windowCloseRequested, window, &QWidget::close);
    popups_.emplace_back(window);
    centre(*window);
    window->show();
    window->raise();
    window->activateWindow();
    return page;
}

void EngineWebPage::sync() { emit stateChanged(); }

}  // namespace vorlane
