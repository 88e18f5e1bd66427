#include "app/ui/proxies/ProxyFacts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/model/proxies/ExitFacts.h"
#include "app/model/proxies/ExitScore.h"
#include "app/services/Texts.h"
#include "app/ui/kit/ColumnsLayout.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/TextViews.h"
#include "app/ui/proxies/ExitBlocks.h"
#include "app/ui/proxies/FactBlock.h"
#include "app/ui/proxies/TrustBlock.h"

namespace vorlane {
namespace {

FactBlock* card(const std::string& title, const std::string& symbol, const char* name,
              const std::vector<ExitFacts::Line>& lines) {
    auto* block = new FactBlock(title, symbol);
    block->setObjectName(name);
    for (const auto& line : lines) block->content()->addWidget(new FactRow(line));
    return block;
}

// One database's line: its name, and its place (amber where it differs from the report's).
QWidget* sourceLine(const ExitFacts::Source& source) {
    auto* line = new QWidget;
    line->setObjectName("sourceLine");
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(makeLabel(source.name, Fonts::text(11), Palette::secondary()));
    row->addStretch(1);
    auto* place = makeLabel(source.place, Fonts::text(11), source.differs ? Palette::amber() : Palette::primary());
    place->setObjectName("sourcePlace");
    row->addWidget(place);
    return line;
}

}  // namespace

ProxyFacts::ProxyFacts(const AppModel& model, const ProxyProfile& proxy, const std::optional<ProxyHealth>& health,
                       const ExitReport& report, QWidget* parent)
    : QWidget(parent) {
    setObjectName("proxyFacts");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSpacing);
    if (const auto notice = ExitFacts::limitedNotice(report)) {
        auto* box = new Notice(Notice::Kind::info, *notice);
        box->setObjectName("limitedNotice");
        column->addWidget(box);
    }
    column->addWidget(new TrustBlock(ExitScore::compute(report, std::nullopt, {}, model.services())));

    auto* cells = new QWidget;
    cells->setObjectName("factGrid");
    grid_ = new ColumnsLayout(kMinimumColumn, kSpacing, cells);
    grid_->addWidget(card(localized("Address"), "network", "addressCard", ExitFacts::address(report, health)));
    grid_->addWidget(card(localized("Security"), "lock.shield", "securityCard", ExitFacts::security(report)));
    auto* location = card(localized("Location"), "mappin.and.ellipse", "locationCard", ExitFacts::location(report));
    for (const auto& source : ExitFacts::sources(report)) {
        location->content()->addWidget(sourceLine(source));
    }
    grid_->addWidget(location);
    const auto seen = ExitFacts::seen(report, model.services());
    auto* services = card(localized("What services see"), "eye", "seenCard", seen);
    if (seen.empty()) {
        services->content()->addWidget(
            makeLabel(localized("Shown after the next check."), Fonts::text(11), Palette::secondary(), true));
    }
    grid_->addWidget(services);
    grid_->addWidget(timeBlock(model, proxy, report));
    grid_->addWidget(languageBlock(model, proxy, report));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    cells->setSizePolicy(policy);
    column->addWidget(cells);

    if (const auto footer = ExitFacts::footer(report, model.now())) {
        auto* line = makeLabel(*footer, Fonts::text(10), Palette::tertiary(), true);
        line->setObjectName("checkedFooter");
        column->addWidget(line);
    }
}

}  // namespace vorlane
