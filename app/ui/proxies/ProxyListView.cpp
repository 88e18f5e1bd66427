#include "app/ui/proxies/ProxyListView.h"

#include <QPainter>

#include "app/model/AppModel.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/Symbol.h"
#include "app/ui/kit/Tag.h"
#include "app/ui/proxies/ProxyMarks.h"
#include "app/ui/proxies/ProxyPanel.h"
#include "app/ui/proxies/ProxyRows.h"

namespace vorlane {
namespace {

constexpr double kRowSelectedOpacity = 0.07;
constexpr double kListRowHoverOpacity = 0.035;
constexpr int kSelectedBarWidth = 3;
constexpr double kStaleNetworkOpacity = 0.45;
constexpr int kStarPixels = 9;
constexpr int kStarGap = 4;
constexpr int kScoreGap = 5;
constexpr int kNameGap = 2;

}  // namespace

ProxyRowLayout ProxyRowLayout::of(const QRect& row) {
    ProxyRowLayout layout;
    const QRect inner = row.adjusted(kPadding, 0, -kPadding, 0);
    layout.badge = QRect(inner.left(), row.top() + (row.height() - kBadge) / 2, kBadge, kBadge);
    const int textLeft = layout.badge.right() + 1 + kSpacing;
    const int proxyWidth = std::max(kProxyMinimum, inner.right() + 1 - textLeft - 2 * kSpacing - kNetworkWidth - kLatencyWidth);
    const QFontMetrics name(Fonts::text(13, QFont::DemiBold));
    const QFontMetrics detail(Fonts::mono(11));
    const int textHeight = name.height() + kNameGap + detail.height();
    const int top = row.top() + (row.height() - textHeight) / 2;
    layout.name = QRect(textLeft, top, proxyWidth, name.height());
    layout.detail = QRect(textLeft, top + name.height() + kNameGap, proxyWidth, detail.height());
    layout.network = QRect(textLeft + proxyWidth + kSpacing, row.top(), kNetworkWidth, row.height());
    layout.latency = QRect(layout.network.right() + 1 + kSpacing, row.top(), kLatencyWidth, row.height());
    return layout;
}

void paintProxyRow(QPainter& painter, const QRect& row, const ProxyLines::Row& content, bool hovering) {
    painter.save();
    if (content.selected) {
        painter.fillRect(row, Palette::primary(kRowSelectedOpacity));
        painter.fillRect(QRect(row.left(), row.top(), kSelectedBarWidth, row.height()), Palette::accent()());
    } else if (hovering) {
        painter.fillRect(row, Palette::primary(kListRowHoverOpacity));
    }
    const ProxyRowLayout layout = ProxyRowLayout::of(row);
    paintProxyBadge(painter, layout.badge, content.badge);

    QRect nameBox = layout.name;
    if (content.star) {
        Symbol::paint(painter, QRectF(nameBox.left(), nameBox.top(), kStarPixels, nameBox.height()), "star.fill",
                      kStarPixels, Palette::amber()());
        nameBox.setLeft(nameBox.left() + kStarPixels + kStarGap);
    }
    const QFont nameFont = Fonts::text(13, QFont::DemiBold);
    painter.setFont(nameFont);
    painter.setPen(Palette::primary());
    painter.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(nameFont).elidedText(QString::fromStdString(content.name), Qt::ElideRight, nameBox.width()));
    const QFont detailFont = Fonts::mono(11);
    painter.setFont(detailFont);
    painter.setPen(Palette::secondary());
    painter.drawText(layout.detail, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(detailFont).elidedText(QString::fromStdString(content.detail), Qt::ElideRight,
                                                         layout.detail.width()));

    const QFont smallFont = Fonts::text(11);
    if (content.network) {
        painter.setOpacity(content.networkCurrent ? 1.0 : kStaleNetworkOpacity);
        const TagLook network = tintedTag(shadeColour(content.networkShade));
        const QString name = QString::fromStdString(*content.network);
        const QSize size = tagSize(name, network);
        const QPoint at(layout.network.left(), layout.network.center().y() - size.height() / 2);
        int x = at.x() + paintTag(painter, at, name, network);
        if (content.score) {
            const TagLook score = scoreLook(*content.score);
            const QString digits = QString::number(*content.score);
            const QSize scoreSize = tagSize(digits, score);
            paintTag(painter, QPoint(x + kScoreGap, layout.network.center().y() - scoreSize.height() / 2), digits, score);
        }
        painter.setOpacity(1.0);
    } else {
        painter.setFont(smallFont);
        painter.setPen(Palette::tertiary());
        painter.drawText(layout.network, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("-"));
    }
    const QFont latencyFont = Fonts::mono(11);
    painter.setFont(latencyFont);
    painter.setPen(shadeColour(content.latencyShade));
    // "Not responding" takes two lines where one is too narrow.
    painter.drawText(layout.latency, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                     QString::fromStdString(content.latency));
    painter.restore();
}

ProxyListView::ProxyListView(AppModel& model, QWidget* parent)
    : RowsView({ProxyRowLayout::kHeight, kRowSpacing, kSidePadding, kBottomPadding},
               [this](QPainter& painter, const QRect& row, const QModelIndex& index, bool hovering) {
                   paintProxyRow(painter, row, rows_->paintedContent(index.row()), hovering);
               },
               actionsOf(this), parent),
      model_(model) {
    setObjectName("proxyList");
    rows_ = new ProxyRows(model_, this);
    setModel(rows_);
    setReorder([this](int row) { return rows_->idAt(row); },
               [this](const Uuid& dragged, const Uuid& target) { model_.proxies().moveProxy(dragged, target); });
    refresh();
}

RowActions ProxyListView::actionsOf(ProxyListView* list) {
    auto at = [list](int row) { return list->rows_->idAt(row); };
    return {[list, at](int row, ClickModifiers) { list->model_.selectedProxy.set(at(row)); },
            [list](int row) { list->openMenu(row); },
            [list, at](int row) { list->model_.editingProxy.set(at(row)); },
            [list, at](int row) { list->model_.proxies().requestRemoveProxy(at(row)); }};
}

void ProxyListView::openMenu(int row) { PopupMenu::show(proxyMenuItems(model_, rows_->idAt(row)), menuAnchor()); }

void ProxyListView::refresh() {
    const bool rowsChanged = rows_->update();
    if (!rowsChanged) {
        const auto [first, last] = rowsInView();
        rows_->refresh(first, last);
    }
    const auto& selected = model_.selectedProxy();
    if (!rowsChanged && selected == shownSelection_) return;
    const bool moved = selected != shownSelection_;
    shownSelection_ = selected;
    const int row = selected ? rows_->rowOf(*selected).value_or(-1) : -1;
    showSelection([row](int each) { return each == row; }, moved || rowsChanged ? std::optional(row) : std::nullopt);
}

}  // namespace vorlane
