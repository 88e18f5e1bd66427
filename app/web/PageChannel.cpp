#include "app/web/PageChannel.h"

#include <unistd.h>

#include <cerrno>

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QKeyEvent>
#include <QSocketNotifier>
#include <QWindow>

#include "app/web/EngineWebPage.h"

namespace vorlane {
namespace {

PageChannel* relay = nullptr;

}  // namespace

void relayLinksThrough(PageChannel* channel) { relay = channel; }

bool RelayedUrls::open(const std::string& url) {
    if (!relay) return false;
    relay->send(PageMessages::line("open", {{"url", QString::fromStdString(url)}}));
    return true;
}

PageChannel::PageChannel(EngineWebPage& page, int input, int output, QObject* parent)
    : QObject(parent), page_(page), input_(input), output_(output) {
    notifier_ = new QSocketNotifier(input_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &PageChannel::readInput);
    connect(&page_, &WebPageView::stateChanged, this, &PageChannel::sendState);
    // Only what this program's page put there: the app's own copies are the app's.
    QClipboard* clipboard = QGuiApplication::clipboard();
    connect(clipboard, &QClipboard::dataChanged, this, [this, clipboard] {
        if (!clipboard->ownsClipboard()) return;
        const QString text = clipboard->text();
        if (!text.isEmpty()) send(PageMessages::line("copied", {{"text", text}}));
    });
    qApp->installEventFilter(this);
    sendState();
}

void PageChannel::send(const QByteArray& line) {
    const char* data = line.constData();
    std::size_t left = static_cast<std::size_t>(line.size());
    while (left > 0) {
        const ssize_t written = ::write(output_, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // the app has gone; its input closing ends this program
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

bool PageChannel::eventFilter(QObject* watched, QEvent* event) {
    // The page may be gone already.
    if (ending_) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        // Keys the page is not to take are the sheet's, sent back whole: every key that reaches
        // the page's window while it lacks the keyboard (X11 gives a window's keys to the child
        // window under the pointer, and the page sits in the sheet's window), and Escape always,
        // which closes the sheet as "Done" does (the page would take its press for itself).
        QWindow* window = page_.windowHandle();
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool forSheet = window && watched == window &&
                              (QGuiApplication::focusWindow() != window || key->key() == Qt::Key_Escape);
        if (forSheet) {
            send(PageMessages::keyLine({.press = event->type() == QEvent::KeyPress,
                                        .key = key->key(),
                                        .modifiers = static_cast<int>(key->modifiers().toInt()),
                                        .text = key->text(),
                                        .repeat = key->isAutoRepeat()}));
            return true;
        }
    }
    // A click into the page while another program has the keyboard: the app hands it over.
    if (event->type() == QEvent::MouseButtonPress && !QGuiApplication::focusWindow()) {
        if (QWindow* window = page_.windowHandle()) {
            send(PageMessages::line("focus", {{"id", static_cast<qint64>(window->winId())}}));
        }
    }
    return QObject::eventFilter(watched, event);
}

void PageChannel::readInput() {
    if (ending_) {
        notifier_->setEnabled(false);
        return;
    }
    char buffer[64 * 1024];
    const ssize_t got = ::read(input_, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
        notifier_->setEnabled(false);
        end();
        return;
    }
    pending_.append(buffer, got);
    for (const QByteArray& text : PageMessages::takeLines(pending_, skipping_)) {
        // Nothing after the end: the page goes with it.
        if (ending_) return;
        if (const auto message = PageMessages::parse(text)) handle(*message);
    }
}

void PageChannel::handle(const PageMessages::Message& message) {
    if (message.kind == "load") {
        const QUrl url(message.fields.value("url").toString(), QUrl::StrictMode);
        if (url.isValid()) page_.load(url);
    } else if (message.kind == "back") {
        page_.back();
    } else if (message.kind == "forward") {
        page_.forward();
    } else if (message.kind == "reload") {
        page_.reload();
    } else if (message.kind == "size") {
        const int width = message.fields.value("width").toInt();
        const int height = message.fields.value("height").toInt();
        if (width > 0 && height > 0) page_.setGeometry(0, 0, width, height);
    } else if (message.kind == "quit") {
        end();
    } else if (message.kind == "show") {
        page_.show();
        page_.raise();
        page_.activateWindow();
    }
}

void PageChannel::end() {
    if (ending_) return;
    ending_ = true;
    emit endRequested();
}

void PageChannel::sendState() {
    const PageStateMessage state{.url = page_.url(),
                                 .title = page_.title(),
                                 .loading = page_.loading(),
                                 .secure = page_.secure(),
                                 .canGoBack = page_.canGoBack(),
                                 .canGoForward = page_.canGoForward()};
    if (stateSent_ && state == sent_) return;
    stateSent_ = true;
    sent_ = state;
    send(PageMessages::stateLine(state));
}

}  // namespace vorlane
