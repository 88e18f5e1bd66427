#include "app/ui/detail/PaneParts.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/FocusRing.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/KeptPlace.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Marks.h"
#include "app/ui/kit/PageScroll.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/Symbol.h"
#include "app/ui/kit/ToneColor.h"

namespace vorlane {

std::string stateLineText(const RouteState& state) {
    if (state.tone == Tone::proxy && state.detail) return localized("exit %@", {*state.detail});
    return state.title;
}

QWidget* stateLine(const RouteState& state) {
    auto* line = new QWidget;
    line->setObjectName("stateLine");
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* text = makeLabel(stateLineText(state), Fonts::text(12),
                           isAlert(state.tone) ? toneColor(state.tone) : Palette::secondary(), true);
    text->setObjectName("stateText");
    // The square sits in the middle of the text's first line.
    const int firstLine = text->fontMetrics().height();
    auto* holder = new QWidget;
    holder->setFixedSize(7, firstLine);
    auto* square = new ColourSquare(toneColor(state.tone), 7, holder);
    square->move(0, (firstLine - 7) / 2);
    row->addWidget(holder, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    return line;
}

namespace {
class MenuButton : public QAbstractButton {
public:
    explicit MenuButton(std::function<std::vector<PopupMenu::Item>()> items) : items_(std::move(items)) {
        setFixedSize(24, 24);
        setCursor(Qt::PointingHandCursor);
        setObjectName("menu");
        connect(this, &QAbstractButton::clicked, this, [this] { PopupMenu::show(items_(), PopupMenu::under(*this)); });
    }
    std::vector<PopupMenu::Item> items() const { return items_(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The ellipsis in a circle: a thin ring around the three dots.
        painter.setPen(QPen(Palette::secondary()(), 1.3));
        painter.drawEllipse(QRectF(rect()).adjusted(3.5, 3.5, -3.5, -3.5));
        Symbol::paint(painter, rect(), "ellipsis.circle", 13, Palette::secondary());
        FocusRing::paintFor(painter, *this);
    }

private:
    std::function<std::vector<PopupMenu::Item>()> items_;
};
}  // namespace

QWidget* paneMenuButton(std::function<std::vector<PopupMenu::Item>()> items) { return new MenuButton(std::move(items)); }

PopupMenu::Item removalItem(AppModel& model, std::vector<Uuid> ids) {
    PopupMenu::Item item{localized("Remove from Vorlane"), false, [&model, ids] { model.removal().requestRemoval(ids); }};
    item.destructive = true;
    return item;
}

DetailPane::DetailPane(AppModel& model, QWidget* parent) : QScrollArea(parent), model_(model) {
    makePageScroll(*this);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFixedWidth(kWidth);
    for (auto signal : {&AppModel::profileChanged, &AppModel::statusChanged, &AppModel::availabilityChanged,
                        &AppModel::runningChanged, &AppModel::notesChanged, &AppModel::launchesChanged}) {
        connect(&model, signal, this, &DetailPane::scheduleRefresh);
    }
}

void DetailPane::scheduleRefresh() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        refresh();
    });
}

void DetailPane::refresh() {
    const std::string now = signature();
    if (widget() && now == built_) return;
    built_ = now;
    auto* content = new PageBackground;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 22, 20, 20);
    column->setSpacing(20);
    build(column);
    column->addStretch(1);
    // Never squeezed below what its rows need at the pane's width: the view scrolls instead.
    // Measured without laying the column out: it is laid out once, at its real width, when shown.
    content->setMinimumHeight(std::max(column->totalMinimumSize().height(), column->totalHeightForWidth(kWidth)));
    // Deletes the previous column; the focus and the scroll position stay where they were.
    KeptPlace::replaceContent(*this, content);
}

}  // namespace vorlane
