#include "app/ui/detail/BulkDetail.h"

#include <set>

#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/detail/ChoiceLists.h"
#include "app/ui/detail/DetailSection.h"
#include "app/ui/detail/SiteDetail.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/TextViews.h"

namespace vorlane {
namespace {
constexpr std::size_t kNamesShown = 6;

std::string itemName(const ListItem& item) {
    if (const auto* app = item.app()) return app->application.name;
    if (const auto* site = item.site()) return siteDisplayName(site->domain);
    return item.group()->name;
}

AppMode itemMode(const ListItem& item) {
    return std::visit([](const auto& rule) { return rule.mode; }, item.value);
}

std::optional<Uuid> itemProxy(const ListItem& item) {
    return std::visit([](const auto& rule) { return rule.proxyID; }, item.value);
}
}  // namespace

BulkSummary bulkSummary(const std::vector<ListItem>& items) {
    BulkSummary summary;
    std::set<AppMode> modes;
    std::set<std::optional<Uuid>> proxies;
    for (const auto& item : items) {
        summary.ids.push_back(item.id());
        if (summary.names.size() < kNamesShown) summary.names.push_back(itemName(item));
        modes.insert(itemMode(item));
        if (itemMode(item) == AppMode::proxy) proxies.insert(itemProxy(item));
    }
    if (items.size() > kNamesShown) summary.names.push_back("\u2026");
    if (modes.size() == 1) summary.commonMode = *modes.begin();
    if (proxies.size() == 1) summary.commonProxy = *proxies.begin();
    return summary;
}

BulkDetail::BulkDetail(AppModel& model, QWidget* parent) : DetailPane(model, parent) {
    connect(&model, &AppModel::selectionChanged, this, &DetailPane::scheduleRefresh);
    refresh();
}

std::string BulkDetail::signature() const {
    std::string out;
    for (const auto& item : model_.list().selectedItems()) {
        out += std::visit([](const auto& rule) { return json::encode(rule).dump(); }, item.value);
    }
    return out + commonSignature(model_, Uuid());
}

void BulkDetail::build(QVBoxLayout* column) {
    AppModel& model = model_;
    const BulkSummary summary = bulkSummary(model.list().selectedItems());
    const auto ids = summary.ids;

    auto* header = new QWidget;
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(4);
    auto* title = makeLabel(localized("Selected: %lld", {ids.size()}), Fonts::text(18, QFont::Medium), Palette::primary());
    title->setObjectName("title");
    headerColumn->addWidget(title);
    auto* names = makeLabel(summary.names.empty() ? std::string() : localizedList(summary.names), Fonts::text(12),
                            Palette::secondary(), true);
    names->setObjectName("names");
    headerColumn->addWidget(names);
    column->addWidget(header);

    column->addWidget(new Lead(localized("Changes apply to everything selected. Shift-click selects a range, Ctrl-click adds or removes one.")));
    column->addWidget(new DetailSection(
        localized("Route"), new RouteChoiceList(summary.commonMode, [&model, ids](AppMode mode) { model.edits().setModes(mode, ids); })));
    if (summary.commonMode == AppMode::proxy) {
        column->addWidget(new DetailSection(
            localized("Proxy"), new ProxyChoiceList(model, summary.commonProxy, std::nullopt,
                                                    [&model, ids](const Uuid& proxy) { model.edits().setProxies(proxy, ids); })));
    }
    auto* remove = new SquareButton(localized("Remove from Vorlane"));
    remove->setObjectName("remove");
    remove->setSymbol("trash");
    QObject::connect(remove, &QAbstractButton::clicked, remove, [&model, ids] { model.removal().requestRemoval(ids); });
    column->addWidget(remove, 0, Qt::AlignLeft);
}

}  // namespace vorlane
