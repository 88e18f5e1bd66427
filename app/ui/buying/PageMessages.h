#pragma once
// The lines the app and the seller page's own program ("vorlane-web") exchange over the
// program's standard input and output: one JSON object per line, named by "kind".
//
// From the program: "window" (its page's native window, to be placed in the sheet), "state"
// (address, title, loading, secure, back, forward), "open" (a link the user clicked that the
// system is to open), "copied" (text the page put on the clipboard), "focus" (the user clicked
// into the page, which wants the keyboard), "key" (a key pressed or released for the sheet: one
// that reached the page's window while the sheet had the keyboard, as X11 sends keys to the
// window under the pointer, and Escape, which closes the sheet).
// To the program: "load" (an address, once), "back", "forward", "reload", "size" (the width and
// height of the place the page fills), "show" (no place for it in the sheet: a window of its own),
// "quit" (the sheet closed: end, the page's store written). The program ends the same way when
// its input closes.
#include <optional>
#include <vector>

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

namespace vorlane {

// A key as "key" carries it.
struct PageKeyMessage {
    bool press = true;
    int key = 0;
    int modifiers = 0;
    QString text{};
    bool repeat = false;
    friend bool operator==(const PageKeyMessage&, const PageKeyMessage&) = default;
};

struct PageStateMessage {
    QUrl url;
    QString title;
    bool loading = false;
    bool secure = true;
    bool canGoBack = false;
    bool canGoForward = false;
    friend bool operator==(const PageStateMessage&, const PageStateMessage&) = default;
};

namespace PageMessages {

// The line of one message (ending in a newline).
QByteArray line(const QString& kind, QJsonObject fields = {});
QByteArray stateLine(const PageStateMessage& state);
QByteArray keyLine(const PageKeyMessage& key);

// A line's message; nothing for a line that is no JSON object with a kind.
struct Message {
    QString kind;
    QJsonObject fields;
};
std::optional<Message> parse(const QByteArray& line);
PageStateMessage state(const QJsonObject& fields);
PageKeyMessage key(const QJsonObject& fields);

// Splits complete lines off the front of `pending`, leaving a partial last line in it. A line
// longer than kLongestLine is dropped whole (with what follows of it up to its newline).
inline constexpr qsizetype kLongestLine = 1 << 20;
std::vector<QByteArray> takeLines(QByteArray& pending, bool& skipping);

}  // namespace PageMessages
}  // namespace vorlane
