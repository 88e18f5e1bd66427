#include "app/model/feedback/AppcastNotes.h"

#include <algorithm>

#include <QString>
#include <QXmlStreamReader>

namespace vorlane {

namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The state of one reading: the note of the open item, the language of the last description
// started, and the text collected since the last element boundary.
class Reading {
public:
    void start(const QXmlStreamReader& reader) {
        text_.clear();
        const QStringView name = reader.qualifiedName();
        if (name == QLatin1String("item")) {
            current_ = ReleaseNote{};
        } else if (name == QLatin1String("description")) {
            const QStringView lang = reader.attributes().value(QStringLiteral("xml:lang"));
            language_ = lang.isNull() ? std::string("en") : lang.toString().toStdString();
        }
    }

    // Plain character data and CDATA sections alike: a feed may wrap its text in either.
    void characters(QStringView text) { text_ += text; }

    void end(const QXmlStreamReader& reader) {
        const std::string value = text_.trimmed().toStdString();
        text_.clear();
        const QStringView name = reader.qualifiedName();
        if (name == QLatin1String("item")) {
            if (current_ && current_->build > 0) items_.push_back(std::move(*current_));
            current_.reset();
            return;
        }
        if (!current_) return;
        if (name == qt(appcast::kVersionElement)) {
            current_->build = parseBuildNumber(value);
        } else if (name == qt(appcast::kShortVersionElement)) {
            current_->version = value;
        } else if (name == QLatin1String("pubDate")) {
            current_->date = parseFeedDate(value);
        } else if (name == QLatin1String("description") && !value.empty()) {
            current_->notes[language_] = value;
        }
    }

    std::vector<ReleaseNote> take() && { return std::move(items_); }

private:
    std::vector<ReleaseNote> items_;
    std::optional<ReleaseNote> current_;
    std::string language_ = "en";
    QString text_;
};

}  // namespace

std::optional<std::vector<ReleaseNote>> parseAppcastNotes(QByteArrayView feed) {
    QXmlStreamReader reader(feed.toByteArray());
    reader.setNamespaceProcessing(false);
    Reading reading;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement: reading.start(reader); break;
            case QXmlStreamReader::Characters: reading.characters(reader.text()); break;
            case QXmlStreamReader::EndElement: reading.end(reader); break;
            default: break;
        }
    }
    if (reader.hasError()) return std::nullopt;
    std::vector<ReleaseNote> notes = std::move(reading).take();
    std::stable_sort(notes.begin(), notes.end(),
                     [](const ReleaseNote& a, const ReleaseNote& b) { return a.build > b.build; });
    return notes;
}

}  // namespace vorlane
