#include "app/ui/buying/PageMessages.h"

#include <vector>

#include <QJsonDocument>

namespace vorlane::PageMessages {

QByteArray line(const QString& kind, QJsonObject fields) {
    fields.insert("kind", kind);
    return QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray stateLine(const PageStateMessage& state) {
    return line("state", {{"url", state.url.toString(QUrl::FullyEncoded)},
                          {"title", state.title},
                          {"loading", state.loading},
                          {"secure", state.secure},
                          {"back", state.canGoBack},
                          {"forward", state.canGoForward}});
}

QByteArray keyLine(const PageKeyMessage& key) {
    return line("key", {{"press", key.press},
                        {"key", key.key},
                        {"modifiers", key.modifiers},
                        {"text", key.text},
                        {"repeat", key.repeat}});
}

std::optional<Message> parse(const QByteArray& text) {
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isObject()) return std::nullopt;
    QJsonObject fields = document.object();
    const QString kind = fields.value("kind").toString();
    if (kind.isEmpty()) return std::nullopt;
    fields.remove("kind");
    return Message{kind, fields};
}

PageStateMessage state(const QJsonObject& fields) {
    return {.url = QUrl(fields.value("url").toString(), QUrl::StrictMode),
            .title = fields.value("title").toString(),
            .loading = fields.value("loading").toBool(),
            .secure = fields.value("secure").toBool(),
            .canGoBack = fields.value("back").toBool(),
            .canGoForward = fields.value("forward").toBool()};
}

std::vector<QByteArray> takeLines(QByteArray& pending, bool& skipping) {
    std::vector<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
        if (!skipping) lines.push_back(pending.sliced(start, end - start));
        skipping = false;
        start = end + 1;
    }
    pending.remove(0, start);
    if (pending.size() > kLongestLine) {
        pending.clear();
        skipping = true;
    }
    return lines;
}

PageKeyMessage key(const QJsonObject& fields) {
    return {.press = fields.value("press").toBool(true),
            .key = fields.value("key").toInt(),
            .modifiers = fields.value("modifiers").toInt(),
            .text = fields.value("text").toString(),
            .repeat = fields.value("repeat").toBool()};
}

}  // namespace vorlane::PageMessages
