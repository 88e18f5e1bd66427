#pragma once
// What the purchase sheet needs of an embedded web page: a widget that loads a seller's page once,
// reports its navigation state (address, title, loading, whether it counts as secure, history)
// and goes back, forward or reloads. The browser engine behind it lives in a library of its own
// and is handed to the main window as a factory; without one, the sheet shows a stand-in.
#include <functional>

#include <QString>
#include <QUrl>
#include <QWidget>

namespace vorlane {

class UrlOpener;

class WebPageView : public QWidget {
    Q_OBJECT
public:
    explicit WebPageView(QWidget* parent = nullptr) : QWidget(parent) {}

    // Loads `url` unless the page has loaded something already: showing the page again never
    // replaces what the user navigated to.
    virtual void load(const QUrl& url) = 0;

    // The state at the last change, as `stateChanged` reported it.
    virtual QUrl url() const = 0;
    virtual QString title() const = 0;
    virtual bool loading() const = 0;
    virtual bool secure() const = 0;
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;

    virtual void back() = 0;
    virtual void forward() = 0;
    virtual void reload() = 0;

signals:
    // After any of the values above changed.
    void stateChanged();
};

// Makes a page; links the page hands to the system go through `urls`.
using WebPageFactory = std::function<WebPageView*(UrlOpener& urls, QWidget* parent)>;

}  // namespace vorlane
