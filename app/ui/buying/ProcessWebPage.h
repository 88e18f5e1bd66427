#pragma once
// The seller's page run by a program of its own ("vorlane-web", beside the app): started with
// the page, told what to load and which way to go over its input, its state read from its
// output (PageMessages.h). Where the display lets one window hold another's (X11), the program's
// page is placed inside this widget; elsewhere the program shows it in a window of its own and
// this widget offers the address in the browser as well. A program that cannot be started, or that ends, leaves the address with
// a button to the browser in its place. The program's end follows the page's: it is asked to
// quit and its input is closed, so that it ends on its own with its store written, and it is
// killed only if it has not ended the grace later (kExitGraceMilliseconds, unless the program's
// description says otherwise); the log says which. The text the page last copied, still on the
// clipboard, is then the app's to hold.
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QPointer>

#include "app/ui/buying/PageMessages.h"
#include "app/ui/buying/WebPageView.h"

class QStackedLayout;
class QWindow;

namespace vorlane {

class AddressPage;
class PageProcess;

// How the page's program is started: the program, the arguments put before the page's own
// (for a launcher such as one that changes the user), and the folder of the page's store; and
// how long it is given to end once asked.
struct WebProgram {
    std::string program;
    std::vector<std::string> launcher;
    std::string storage;
    std::optional<int> exitGraceMilliseconds = std::nullopt;  // absent: ProcessWebPage::kExitGraceMilliseconds
};

class ProcessWebPage final : public WebPageView {
    Q_OBJECT
public:
    static constexpr int kExitGraceMilliseconds = 4000;

    ProcessWebPage(const WebProgram& program, UrlOpener& urls, QWidget* parent = nullptr);
    ~ProcessWebPage() override;

    void load(const QUrl& url) override;
    QUrl url() const override { return state_.url; }
    QString title() const override { return state_.title; }
    bool loading() const override { return state_.loading; }
    bool secure() const override { return state_.secure; }
    bool canGoBack() const override { return state_.canGoBack; }
    bool canGoForward() const override { return state_.canGoForward; }
    void back() override { send("back"); }
    void forward() override { send("forward"); }
    void reload() override { send("reload"); }

    // The program's process id while it runs, else 0.
    qint64 programId() const;
    // Whether the program's page sits inside this widget.
    bool embedded() const { return embedded_; }
    // Whether the stand-in (the address and the browser button) shows.
    bool standingIn() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void readOutput();
    void handle(const PageMessages::Message& message);
    void send(const QString& kind, const QJsonObject& fields = {});
    void sendSize();
    void standIn();

    UrlOpener& urls_;
    PageProcess* process_ = nullptr;
    QStackedLayout* stack_ = nullptr;
    QWidget* host_ = nullptr;  // the place of the program's window
    QPointer<QWindow> window_;  // the program's window, once it asked for the keyboard
    AddressPage* standIn_ = nullptr;
    int exitGrace_ = kExitGraceMilliseconds;
    QByteArray pending_;
    bool skipping_ = false;
    bool embedded_ = false;
    QUrl asked_;
    QString copied_;  // the last text the page copied
    PageStateMessage state_;
};

// Pages run by `program`.
WebPageFactory processWebPages(WebProgram program);

}  // namespace vorlane
