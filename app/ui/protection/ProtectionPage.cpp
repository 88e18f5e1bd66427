#include "app/ui/protection/ProtectionPage.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/model/ProtectionChecklist.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/Symbol.h"
#include "app/ui/kit/SymbolMark.h"
#include "app/ui/protection/ProtectionRow.h"

namespace vorlane {
namespace {

constexpr int kPageSide = 22;
constexpr int kPageTop = 22;
constexpr int kPageBottom = 24;
constexpr int kPageSpacing = 18;
constexpr int kVerdictInset = 22;
constexpr int kVerdictSpacing = 18;
constexpr int kVerdictLineSpacing = 8;
constexpr double kVerdictTileOpacity = 0.14;
constexpr double kVerdictDetailOpacity = 0.75;
constexpr double kVerdictTitleSize = 30;

// The verdict's own symbol on its tile.
class VerdictTile : public QWidget {
public:
    VerdictTile(PaletteColor foreground, const char* symbol, QWidget* parent)
        : QWidget(parent), foreground_(foreground), symbol_(symbol) {
        setFixedSize(VerdictBlock::kTile, VerdictBlock::kTile);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(Palette::withOpacity(foreground_, kVerdictTileOpacity)));
        Symbol::paint(painter, QRectF(rect()), symbol_, kVerdictTitleSize, foreground_);
    }

private:
    PaletteColor foreground_;
    const char* symbol_;
};

// One engine or pins line in the block: mark, title, one line of detail, the main button.
QWidget* verdictLine(const ProtectionItem& item, const PaletteColor& foreground, const std::function<void(const ProtectionAction&)>& perform,
                     QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName("verdictLine");
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kVerdictLineSpacing);
    row->addWidget(new SymbolMark(item.level == ProtectionItem::Level::ok ? "checkmark" : "xmark", 11, foreground, 0, line),
                   0, Qt::AlignVCenter);
    auto* title = makeLabel(item.title, Fonts::text(13, QFont::Medium), foreground);
    title->setObjectName("lineTitle");
    row->addWidget(title, 0, Qt::AlignVCenter);
    if (!item.detail.empty()) {
        auto* detail = new ElidedLabel(QString::fromStdString(item.detail), line);
        detail->setObjectName("lineDetail");
        detail->setFont(Fonts::text(12));
        setTextColour(detail, Palette::withOpacity(foreground, kVerdictDetailOpacity));
        row->addWidget(detail, 0, Qt::AlignVCenter);
    }
    if (item.hasAction()) {
        auto* button = new SquareButton(*item.actionTitle, ButtonFlags{false, true, false, false}, line);
        button->setObjectName("lineAction");
        const ProtectionAction action = *item.action;
        QObject::connect(button, &QAbstractButton::clicked, line, [perform, action] { perform(action); });
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    // The button follows the texts; the line's free room is at its end.
    row->addStretch(1);
    return line;
}

}  // namespace

VerdictLook verdictLook(const ProtectionVerdict& verdict) {
    if (!verdict.isProtected) return {Palette::red(), QColor(Qt::white), "shield.slash.fill", localized("You’re not protected")};
    return {Palette::lime(), Palette::onLime(), "checkmark.shield.fill", localized("You’re protected")};
}

VerdictBlock::VerdictBlock(const ProtectionVerdict& verdict, const std::vector<ProtectionItem>& lines,
                           std::function<void(const ProtectionAction&)> perform, QWidget* trailing, QWidget* parent)
    : QWidget(parent), look_(verdictLook(verdict)) {
    setObjectName("verdictBlock");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kVerdictInset, kVerdictInset, kVerdictInset, kVerdictInset);
    row->setSpacing(kVerdictSpacing);
    row->addWidget(new VerdictTile(look_.foreground, look_.symbol, this), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(kVerdictLineSpacing);
    auto* title = makeLabel(look_.title, Fonts::mono(kVerdictTitleSize, QFont::Bold), look_.foreground);
    title->setObjectName("verdictTitle");
    column->addWidget(title);
    for (const auto& item : lines) column->addWidget(verdictLine(item, look_.foreground, perform, this));
    row->addLayout(column, 1);
    if (trailing) row->addWidget(trailing, 0, Qt::AlignTop);
}

void VerdictBlock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(look_.background));
}

ProtectionPage::ProtectionPage(AppModel& model, QWidget* parent, std::function<void(QPoint)> openPanel)
    : QWidget(parent), model_(model), openPanel_(std::move(openPanel)) {
    setObjectName("protectionPage");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("protectionScroll");
    // Tab goes to the controls inside, never to the area, which would hold the focus unseen.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll_);
    refresh();
    connect(&model_.protection(), &Protection::changed, this, &ProtectionPage::scheduleRefresh);
}

void ProtectionPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // On each appearance, not on rebuilds: the trace itself decides whether a refresh is due.
    model_.trace().refresh(false);
}

void ProtectionPage::scheduleRefresh() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (pending_) refresh();
    });
}

void ProtectionPage::refresh() {
    pending_ = false;
    const auto& protection = model_.protection();
    auto lines = protection.engineAndPinItems();
    auto checks = protection.protectionChecks();
    const auto verdict = ProtectionChecklist::verdictOf(lines, checks);
    if (built_ && verdict == verdict_ && lines == lines_ && checks == checks_) return;
    built_ = true;
    verdict_ = verdict;
    lines_ = std::move(lines);
    checks_ = std::move(checks);

    QPointer<AppModel> model(&model_);
    const auto perform = [model](const ProtectionAction& action) {
        if (model) model->protection().perform(action);
    };
    auto* content = new QWidget;
    content->setObjectName("protectionContent");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kPageSide, kPageTop, kPageSide, kPageBottom);
    column->setSpacing(kPageSpacing);

    SquareButton* panel = nullptr;
    if (openPanel_) {
        panel = new SquareButton(localized("Status panel"), ButtonFlags{false, true, false, false});
        panel->setObjectName("openPanel");
        const auto open = openPanel_;
        connect(panel, &QAbstractButton::clicked, panel, [panel, open] { open(panel->mapToGlobal(QPoint(0, panel->height()))); });
    }
    column->addWidget(new VerdictBlock(verdict_, lines_, perform, panel, content));

    if (!checks_.empty()) {
        auto* card = new Card(content);
        card->setObjectName("checklist");
        for (std::size_t i = 0; i < checks_.size(); ++i) {
            if (i > 0) card->body()->addWidget(new RowDivider(0, card));
            card->body()->addWidget(new ProtectionRow(checks_[i], perform, card));
        }
        column->addWidget(card);
    }
    column->addStretch(1);

    const int position = scroll_->verticalScrollBar()->value();
    // The old content may hold the button whose click asked for this.
    if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
    scroll_->setWidget(content);
    // The scroll area fills what it is given with the platform's window colour: the page's own
    // background shows instead.
    content->setAutoFillBackground(false);
    scroll_->verticalScrollBar()->setValue(position);
}

}  // namespace vorlane
