#include "app/ui/detail/LanguageCard.h"

#include <QPainter>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/AppLanguage.h"
#include "app/services/Texts.h"
#include "app/ui/detail/ExpandCard.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/PaintedList.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareField.h"
#include "app/ui/kit/Symbol.h"
#include "app/ui/kit/TextViews.h"
#include "engine/support/Text.h"

namespace vorlane {
namespace {
constexpr int kLanguageRowHeight = 28;

std::string systemFirstLanguage() {
    const auto preferences = AppLanguage::systemPreferencesFromEnvironment();
    return preferences.empty() ? std::string() : preferences.front();
}
}  // namespace

const std::vector<std::string>& languageCodes() {
    static const std::vector<std::string> codes{
        "en", "ru", "uk", "de", "fr", "es", "it", "pt", "nl", "pl", "cs", "sr", "hr", "ro", "hu", "bg", "el", "tr", "ar",
        "he", "fa", "hi", "th", "vi", "id", "ms", "zh-Hans", "zh-Hant", "ja", "ko", "ka", "hy", "kk", "uz", "sv", "fi", "da", "nb"};
    return codes;
}

std::vector<std::string> filterLanguages(std::string_view query) {
    const std::string needle = text::unicodeLower(text::trimSpaces(query));
    if (needle.empty()) return languageCodes();
    std::vector<std::string> kept;
    for (const auto& code : languageCodes()) {
        if (text::unicodeLower(languageDisplayName(code)).find(needle) != std::string::npos ||
            text::unicodeLower(code).starts_with(needle)) {
            kept.push_back(code);
        }
    }
    return kept;
}

std::string languageFootnote(const AppRoute& route) {
    if (route.browser || route.application.name == "Safari") {
        return localized("Sites see it as the browser’s language. Kicks in when you open the app from Vorlane.");
    }
    return localized("Kicks in when you open the app from Vorlane.");
}

LanguageCard::LanguageCard(AppModel& model, const AppRoute& route, bool open, const std::string& query, QWidget* parent)
    : QWidget(parent), model_(model), route_(route) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* content = new QWidget;
    content->setFixedHeight(260);
    auto* inside = new QVBoxLayout(content);
    inside->setContentsMargins(8, 8, 8, 8);
    inside->setSpacing(8);
    search_ = new SquareField(localized("Language"), false);
    search_->setObjectName("languageSearch");
    search_->setValue(query);
    inside->addWidget(search_);
    const std::string systemLanguage = systemFirstLanguage();
    list_ = new PaintedList(kLanguageRowHeight, [this, systemLanguage](QPainter& painter, const QRect& box, int index) {
        const std::string& code = rows_[static_cast<std::size_t>(index)];
        const bool chosen = code.empty() ? !route_.language : route_.language && *route_.language == code;
        const QRect inner = box.adjusted(8, 0, -8, 0);
        const QString name = QString::fromStdString(code.empty() ? localized("System default") : languageDisplayName(code));
        painter.setFont(Fonts::text(12));
        painter.setPen(Palette::primary());
        const int nameWidth = painter.fontMetrics().horizontalAdvance(name);
        painter.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft, name);
        painter.setFont(Fonts::mono(11));
        painter.setPen(Palette::secondary());
        painter.drawText(inner.adjusted(nameWidth + 6, 0, -20, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         QString::fromStdString(code.empty() ? systemLanguage : code));
        if (chosen) Symbol::paint(painter, QRectF(inner.right() - 14, inner.top(), 14, inner.height()), "checkmark", 12, Palette::accent()());
    });
    list_->setObjectName("languages");
    inside->addWidget(list_, 1);

    const std::string title = route.language ? languageDisplayName(*route.language) : localized("System default");
    const std::string value = route.language ? *route.language : systemLanguage;
    card_ = new ExpandCard(open, "character.bubble", title, std::nullopt, value, content);
    card_->setObjectName("languageCard");
    column->addWidget(card_);
    column->addWidget(new Lead(languageFootnote(route)));

    filter();
    connect(search_, &QLineEdit::textChanged, this, [this] {
        filter();
        emit queryChanged(search_->value());
    });
    connect(card_, &ExpandCard::toggled, this, &LanguageCard::openChanged);
    connect(list_, &PaintedList::clicked, this, &LanguageCard::pick);
}

void LanguageCard::filter() {
    rows_ = filterLanguages(search_->value());
    rows_.insert(rows_.begin(), std::string());
    list_->setCount(static_cast<int>(rows_.size()));
}

void LanguageCard::pick(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
    const std::string code = rows_[static_cast<std::size_t>(row)];
    card_->setOpen(false);
    emit openChanged(false);
    model_.options().setLanguage(code.empty() ? std::nullopt : std::optional<std::string>(code), route_.id);
}

}  // namespace vorlane
