#include "app/model/feedback/ReleaseNote.h"

#include <array>
#include <charconv>
#include <vector>

#include <QRegularExpression>

namespace vorlane {

namespace {

constexpr std::string_view kParagraphBreak = "\n\n";

const std::string* chooseText(const std::map<std::string, std::string>& notes, std::string_view language) {
    if (const auto exact = notes.find(std::string(language)); exact != notes.end()) return &exact->second;
    if (language.size() >= 2) {
        if (const auto shortened = notes.find(std::string(language.substr(0, 2))); shortened != notes.end()) {
            return &shortened->second;
        }
    }
    if (const auto english = notes.find("en"); english != notes.end()) return &english->second;
    return notes.empty() ? nullptr : &notes.begin()->second;
}

// Offsets in seconds of the zone names that RSS dates use.
std::optional<int> zoneOffset(const QString& zone) {
    static const std::map<QString, int> named{
        {QStringLiteral("GMT"), 0},         {QStringLiteral("UTC"), 0},         {QStringLiteral("UT"), 0},
        {QStringLiteral("Z"), 0},           {QStringLiteral("EST"), -5 * 3600}, {QStringLiteral("EDT"), -4 * 3600},
        {QStringLiteral("CST"), -6 * 3600}, {QStringLiteral("CDT"), -5 * 3600}, {QStringLiteral("MST"), -7 * 3600},
        {QStringLiteral("MDT"), -6 * 3600}, {QStringLiteral("PST"), -8 * 3600}, {QStringLiteral("PDT"), -7 * 3600},
    };
    if (const auto found = named.find(zone); found != named.end()) return found->second;
    static const QRegularExpression offset(QStringLiteral("^(?:GMT)?([+-])(\\d{2}):?(\\d{2})$"));
    const auto match = offset.match(zone);
    if (!match.hasMatch()) return std::nullopt;
    const int hours = match.captured(2).toInt();
    const int minutes = match.captured(3).toInt();
    if (hours > 23 || minutes > 59) return std::nullopt;
    const int seconds = hours * 3600 + minutes * 60;
    return match.captured(1) == QStringLiteral("-") ? -seconds : seconds;
}

}  // namespace

std::string ReleaseNote::text(std::string_view language) const {
    const std::string* chosen = chooseText(notes, language);
    if (!chosen) return "";
    const std::size_t first = chosen->find(kParagraphBreak);
    if (first == std::string::npos) return *chosen;
    return chosen->substr(first + kParagraphBreak.size());
}

std::optional<QDateTime> parseFeedDate(std::string_view text) {
    static const QRegularExpression form(QStringLiteral(
        "^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), (\\d{1,2}) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) (\\d{4}) "
        "(\\d{2}):(\\d{2}):(\\d{2}) (\\S+)$"));
    static const std::array<QString, 12> months{
        QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"),
        QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
        QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    const auto match = form.match(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    if (!match.hasMatch()) return std::nullopt;
    int month = 0;
    while (month < 12 && months[static_cast<std::size_t>(month)] != match.captured(3)) ++month;
    const QDate day(match.captured(4).toInt(), month + 1, match.captured(2).toInt());
    const QTime time(match.captured(5).toInt(), match.captured(6).toInt(), match.captured(7).toInt());
    const auto offset = zoneOffset(match.captured(8));
    if (!day.isValid() || !time.isValid() || !offset) return std::nullopt;
    return QDateTime(day, time, Qt::OffsetFromUTC, *offset).toUTC();
}

std::int64_t parseBuildNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return 0;
    }
    if (text.empty()) return 0;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

}  // namespace vorlane
