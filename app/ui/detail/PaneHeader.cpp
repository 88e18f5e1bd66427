#include "app/ui/detail/PaneHeader.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/ui/detail/PaneParts.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"

namespace vorlane {

QWidget* paneName(const std::string& name) {
    auto* label = makeLabel(name, Fonts::text(18, QFont::Medium), Palette::primary());
    label->setObjectName("name");
    // A long name wraps onto another line rather than being cut (beside a tag, say); it never
    // widens the pane.
    label->setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

PaneHeader::PaneHeader(QWidget* picture, QWidget* name, const RouteState& state,
                       std::function<std::vector<PopupMenu::Item>()> menu, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(picture, 0, Qt::AlignTop);
    column_ = new QVBoxLayout;
    column_->setSpacing(3);
    column_->addWidget(name);
    column_->addWidget(stateLine(state));
    row->addLayout(column_, 1);
    row->addWidget(paneMenuButton(std::move(menu)), 0, Qt::AlignTop);
}

}  // namespace vorlane
