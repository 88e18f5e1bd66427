#pragma once
// The seller page's program's side of its talk with the app (app/ui/buying/PageMessages.h): it
// reads the app's lines from standard input, drives the page with them, and writes the page's
// state, the links the user clicked towards other apps, what the page copied and the clicks
// that want the keyboard to standard output. The app's "quit", or standard input closing (the
// sheet closed, or the app ended), ends the program.
#include <QByteArray>
#include <QObject>

#include "app/services/DesktopServices.h"
#include "app/ui/buying/PageMessages.h"

class QSocketNotifier;

namespace vorlane {

class EngineWebPage;

// Links the page hands to the system, passed on to the app.
class RelayedUrls final : public UrlOpener {
public:
    bool open(const std::string& url) override;
    bool reveal(const std::string&) override { return false; }
};

class PageChannel final : public QObject {
    Q_OBJECT
public:
    // Reads from descriptor `input`, writes to `output`.
    PageChannel(EngineWebPage& page, int input, int output, QObject* parent = nullptr);

    // Writes one line to the app.
    void send(const QByteArray& line);

signals:
    // The app asked the program to end ("quit"), or its input closed: once only. The channel
    // takes no more of the app's lines then, and the page may go.
    void endRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void readInput();
    void handle(const PageMessages::Message& message);
    void sendState();
    void end();

    EngineWebPage& page_;
    int input_;
    int output_;
    QSocketNotifier* notifier_ = nullptr;
    QByteArray pending_;
    bool skipping_ = false;
    PageStateMessage sent_;
    bool stateSent_ = false;
    bool ending_ = false;
};

// The channel the relayed links of this program go through.
void relayLinksThrough(PageChannel* channel);

}  // namespace vorlane
