#pragma once
// The header of a detail pane: a 44 px picture, the name in 18 px medium over the state line
// (and what else the pane puts under it), and the "…" menu at the right.
#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/model/ModelTypes.h"
#include "app/ui/kit/PopupMenu.h"

class QVBoxLayout;

namespace vorlane {

class PaneHeader : public QWidget {
    Q_OBJECT
public:
    // `name` is a widget so that panes can put a pill beside the name.
    PaneHeader(QWidget* picture, QWidget* name, const RouteState& state,
               std::function<std::vector<PopupMenu::Item>()> menu, QWidget* parent = nullptr);
    // The column under the name, for extra lines.
    QVBoxLayout* column() const { return column_; }

private:
    QVBoxLayout* column_ = nullptr;
};

// The one-line name of a pane's rule (18 px medium).
QWidget* paneName(const std::string& name);

}  // namespace vorlane
