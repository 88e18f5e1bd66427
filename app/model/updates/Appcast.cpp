#include "app/model/updates/Appcast.h"

#include <charconv>

#include <QUrl>
#include <QXmlStreamReader>

namespace vorlane::Appcast {
namespace {

// A decimal integer, an optional sign, ASCII digits only, in the signed 64-bit range.
std::optional<std::int64_t> integer(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool usable(const UpdateEnclosure& enclosure, std::string_view packageType) {
    const QUrl url(QString::fromStdString(enclosure.url), QUrl::StrictMode);
    return enclosure.type == packageType && url.isValid() && url.scheme() == QLatin1String("https") &&
           !url.host().isEmpty() && enclosure.length > 0 && !enclosure.signature.empty();
}

}  // namespace

std::optional<std::vector<UpdateItem>> parse(std::string_view xml) {
    QXmlStreamReader reader(QByteArray(xml.data(), static_cast<qsizetype>(xml.size())));
    // Names as written: the prefix is part of the name matched.
    reader.setNamespaceProcessing(false);
    std::vector<UpdateItem> items;
    std::optional<UpdateItem> current;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringView name = reader.qualifiedName();
            if (name == QLatin1String("item")) {
                current = UpdateItem{};
            } else if (current && name == QLatin1String("enclosure")) {
                const auto attributes = reader.attributes();
                UpdateEnclosure enclosure;
                enclosure.url = attributes.value(QLatin1String("url")).toString().trimmed().toStdString();
                enclosure.length = integer(attributes.value(QLatin1String("length")).toString().trimmed().toStdString()).value_or(0);
                enclosure.type = attributes.value(QLatin1String("type")).toString().trimmed().toStdString();
                enclosure.signature =
                    attributes.value(QLatin1String(kSignatureAttribute.data(), static_cast<qsizetype>(kSignatureAttribute.size())))
                        .toString().trimmed().toStdString();
                current->enclosures.push_back(std::move(enclosure));
            } else if (current && name == QLatin1String(kVersionElement.data(), static_cast<qsizetype>(kVersionElement.size()))) {
                // CDATA counts as text.
                current->buildText = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toStdString();
                current->build = integer(current->buildText).value_or(0);
            } else if (current && name == QLatin1String(kShortVersionElement.data(),
                                                         static_cast<qsizetype>(kShortVersionElement.size()))) {
                current->displayVersion =
                    reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toStdString();
            }
        } else if (reader.isEndElement() && reader.qualifiedName() == QLatin1String("item")) {
            if (current && current->build > 0) items.push_back(std::move(*current));
            current.reset();
        }
    }
    if (reader.hasError()) return std::nullopt;
    return items;
}

std::optional<UpdateOffer> newestOffer(const std::vector<UpdateItem>& items, std::int64_t currentBuild,
                                       std::string_view packageType) {
    std::optional<UpdateOffer> best;
    for (const auto& item : items) {
        if (item.build <= currentBuild || (best && item.build <= best->build)) continue;
        for (const auto& enclosure : item.enclosures) {
            if (!usable(enclosure, packageType)) continue;
            const std::string shown = item.displayVersion.empty() ? item.buildText : item.displayVersion;
            best = UpdateOffer{item.build, item.buildText, shown, enclosure};
            break;
        }
    }
    return best;
}

}  // namespace vorlane::Appcast
