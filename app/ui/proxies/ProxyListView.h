#pragma once
// The list of the proxies page: one painted row per proxy (health tile, name with the default
// star over the exit address, network kind with the score, latency) on the kit's list view, so
// that keys, a screen reader and hundreds of proxies all work. A click or the arrows select
// through the model; a right click opens the row's menu ("Edit…", "Make default", "Delete
// proxy"), Return edits, Delete asks before deleting. Dragging a row over others reorders the
// proxies live; the first one is the default.
#include <optional>

#include "app/ui/kit/RowsView.h"

namespace vorlane {

class AppModel;
class ProxyRows;
namespace ProxyLines {
struct Row;
}

// Where the parts of a proxy row go inside its rectangle.
struct ProxyRowLayout {
    static constexpr int kHeight = 56;
    static constexpr int kPadding = 12;
    static constexpr int kSpacing = 12;
    static constexpr int kBadge = 32;
    static constexpr int kNetworkWidth = 150;
    static constexpr int kLatencyWidth = 72;
    static constexpr int kProxyMinimum = 90;

    QRect badge, name, detail, network, latency;
    static ProxyRowLayout of(const QRect& row);
};

// Draws a proxy row into `row`; `hovering` adds the hover tint.
void paintProxyRow(QPainter& painter, const QRect& row, const ProxyLines::Row& content, bool hovering);

class ProxyListView : public RowsView {
    Q_OBJECT
public:
    static constexpr int kRowSpacing = 2;
    static constexpr int kSidePadding = 20;
    static constexpr int kBottomPadding = 20;

    explicit ProxyListView(AppModel& model, QWidget* parent = nullptr);

    // Reads the model again: the rows, what the rows in view show, and the selection.
    void refresh();
    ProxyRows* rows() const { return rows_; }

private:
    static RowActions actionsOf(ProxyListView* list);
    void openMenu(int row);

    AppModel& model_;
    ProxyRows* rows_ = nullptr;
    std::optional<Uuid> shownSelection_;
};

}  // namespace vorlane
