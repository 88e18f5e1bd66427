#pragma once
// A web page that keeps a seller's site in its place: navigations follow navigationAnswer (a
// link of another app's scheme goes to the system only on the user's click, local files never),
// new windows are asked of the owner (which may refuse), and the page's alert and confirm calls
// are answered with the app's own message boxes. No object of the app is exposed to scripts.
#include <functional>

#include <QWebEnginePage>

namespace vorlane {

class UrlOpener;

class GuardedPage final : public QWebEnginePage {
    Q_OBJECT
public:
    // Makes the page of a new window, or nothing to refuse it.
    using OpenWindow = std::function<QWebEnginePage*()>;

    GuardedPage(QWebEngineProfile* profile, UrlOpener& urls, OpenWindow openWindow, QObject* parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& message) override;

private:
    UrlOpener& urls_;
    OpenWindow openWindow_;
};

}  // namespace vorlane
