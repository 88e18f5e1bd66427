#include "app/ui/proxies/ExitBlocks.h"

#include <QHBoxLayout>
#include <QTimeZone>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/model/proxies/ExitComparisons.h"
#include "app/services/AppLanguage.h"
#include "app/services/Texts.h"
#include "app/ui/detail/SiteLogos.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/HelpButton.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Marks.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SymbolMark.h"
#include "app/ui/kit/Tag.h"
#include "app/ui/proxies/FactBlock.h"
#include "app/ui/proxies/ProxyMarks.h"

namespace vorlane {
namespace {

constexpr int kUserRowHeight = 36;
constexpr int kUserIcon = 18;

QWidget* exitValue(const std::string& text) { return makeLabel(text, Fonts::text(12, QFont::DemiBold), Palette::primary()); }

QWidget* tagOf(const ExitComparisons::Tag& tag) { return new Tag(tag.text, shadeColour(tag.shade)); }

// One user of the proxy: its icon, its name, and the verdict's mark with the verdict behind help.
QWidget* userRow(const ExitComparisons::User& user) {
    auto* row = new QWidget;
    row->setObjectName("proxyUser");
    row->setFixedHeight(kUserRowHeight);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 0, 12, 0);
    line->setSpacing(9);
    if (user.isApp) {
        line->addWidget(new AppIcon(user.icon, kUserIcon));
    } else {
        line->addWidget(new SiteIcon(kUserIcon, user.icon));
    }
    line->addWidget(makeLabel(user.name, Fonts::text(12), Palette::primary()), 1);
    if (user.verdict) {
        const bool fine = user.verdict->fine;
        auto* mark = new SymbolMark(fine ? "checkmark.circle.fill" : "exclamationmark.triangle.fill", 13,
                                    fine ? Palette::accent()() : Palette::red()());
        mark->setObjectName(fine ? "fine" : "warning");
        line->addWidget(mark);
        line->addWidget(new HelpButton(user.verdict->text));
    }
    return row;
}

}  // namespace

std::string computerZone() { return QTimeZone::systemTimeZoneId().toStdString(); }

std::string computerLanguage() {
    const auto preferred = AppLanguage::systemPreferencesFromEnvironment();
    return preferred.empty() || preferred.front().empty() ? std::string("en") : preferred.front();
}

QWidget* timeBlock(const AppModel& model, const ProxyProfile& proxy, const ExitReport& report) {
    const auto rows = ExitComparisons::time(model.proxyPageFacts(), proxy, report, computerZone(), model.now());
    auto* block = new FactBlock(localized("Time"), "clock");
    block->setObjectName("timeBlock");
    block->content()->addWidget(new FactRow(localized("Proxy"), std::nullopt, exitValue(rows.exit)));
    block->content()->addWidget(new FactRow(
        localized("This computer"), localized("Apps opened from Vorlane get the time zone chosen for them. Others show the computer’s own."),
        tagOf(rows.computer)));
    for (const auto& app : rows.apps) block->content()->addWidget(new FactRow(app.app, std::nullopt, tagOf(app.tag)));
    return block;
}

QWidget* languageBlock(const AppModel& model, const ProxyProfile& proxy, const ExitReport& report) {
    const auto rows = ExitComparisons::language(model.proxyPageFacts(), proxy, report, computerLanguage());
    auto* block = new FactBlock(localized("Language"), "character.bubble");
    block->setObjectName("languageBlock");
    block->content()->addWidget(new FactRow(localized("Country’s language"), std::nullopt, exitValue(rows.country)));
    block->content()->addWidget(new FactRow(
        localized("This computer"),
        localized("Browsers tell sites the language you use. Another language than the proxy’s country is common (people travel and move) and only a weak sign. You can pick a language per app in Apps."),
        tagOf(rows.computer)));
    for (const auto& app : rows.apps) block->content()->addWidget(new FactRow(app.app, std::nullopt, tagOf(app.tag)));
    return block;
}

ProxyUsers::ProxyUsers(const AppModel& model, const ProxyProfile& proxy, const std::optional<ExitReport>& report,
                       QWidget* parent)
    : QWidget(parent) {
    setObjectName("proxyUsers");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const auto users = ExitComparisons::users(model.proxyPageFacts(), proxy, report, computerZone(), model.now());
    if (users.empty()) {
        column->addWidget(makeLabel(localized("Nothing yet. Pick this proxy for an app or a website in Apps."),
                                    Fonts::text(11), Palette::secondary(), true));
        return;
    }
    auto* card = new Card;
    for (const auto& user : users) card->body()->addWidget(userRow(user));
    column->addWidget(card);
    column->addWidget(makeLabel(localized("If the proxy has problems, apps on it lose network access."), Fonts::text(11),
                                Palette::secondary(), true));
}

}  // namespace vorlane
