#include "app/ui/hub/Sidebar.h"

#include <algorithm>

#include <QAbstractButton>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/PixelMark.h"
#include "app/ui/hub/EngineBanner.h"
#include "app/ui/journal/PixelField.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/FocusRing.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/Symbol.h"

namespace vorlane {
namespace {

constexpr int kHeaderTop = 44;
constexpr int kMarkWidth = 22;
constexpr int kMarkHeight = 25;
constexpr int kHeaderBelow = 18;
constexpr int kStackSpacing = 4;
constexpr int kRowHeight = 32;
constexpr int kRowInset = 8;       // the button's padding
constexpr int kLabelInset = 10;    // the label's padding inside the button
constexpr int kIconWidth = 18;
constexpr int kAlertSquare = 6;
constexpr int kBandInset = 16;
constexpr int kButtonHeight = 30;
constexpr int kButtonBelow = 10;
constexpr int kCollapseKeySize = 26;

// The collapse button as the keyboard reaches it: the sidebar paints the symbol, this paints the
// ring when it has the focus and presses on Enter as well as Space.
class CollapseKey final : public QAbstractButton {
public:
    explicit CollapseKey(QWidget* parent) : QAbstractButton(parent) {
        setObjectName("collapseSidebar");
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        FocusRing::paintFor(painter, *this);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
};
constexpr int kLineSpacing = 6;

QColor white(double opacity = 1.0) { return Palette::withOpacity(QColor(Qt::white), opacity); }
QColor dark(const PaletteColor& colour) { return colour.resolve(true); }

}  // namespace

std::vector<SidebarRow> sidebarRows(const AppModel& model) {
    const HubSection shown = model.section();
    auto row = [shown](std::string symbol, std::string title, HubSection section) {
        SidebarRow out;
        out.symbol = std::move(symbol);
        out.title = std::move(title);
        out.section = section;
        out.selected = shown == section;
        return out;
    };
    if (!model.setupDismissed()) {
        SidebarRow steps = row("list.number", localized("First steps"), HubSection::setup);
        if (model.setupStage() != SetupStage::goals) {
            if (const auto step = setupStep(model.setupStage())) {
                steps.badge = std::to_string(*step) + "/" + std::to_string(model.setup().setupStepCount());
            }
        }
        return {steps, row("gearshape", localized("Settings"), HubSection::settings)};
    }
    SidebarRow protection = row("checkmark.shield", localized("Protection"), HubSection::protection);
    if (!model.protection().protectionVerdict().isProtected || (!model.isPaused() && engineNotRouting(model))) {
        protection.alert = dark(Palette::red());
    }
    SidebarRow proxies = row("server.rack", localized("Proxies"), HubSection::proxies);
    for (const auto& proxy : model.profile().proxies) {
        const auto health = model.proxies().health(proxy.id);
        if (health && health->state == ProxyCheck::failed) proxies.alert = dark(Palette::red());
    }
    return {protection,
            row("square.grid.2x2", localized("Apps"), HubSection::overview),
            proxies,
            row("list.bullet.rectangle", localized("Log"), HubSection::journal),
            row("gearshape", localized("Settings"), HubSection::settings),
            row("person.crop.square", localized("About"), HubSection::about)};
}

SidebarStatus sidebarStatus(const AppModel& model) {
    SidebarStatus status;
    const bool paused = model.isPaused();
    const ProtectionVerdict verdict = model.protection().protectionVerdict();
    // Running without a divert protects nothing, whatever the rules say.
    if (!paused && engineNotRouting(model)) {
        status.colour = model.setupDismissed() ? dark(Palette::red()) : Palette::withOpacity(dark(Palette::grey()), 0.35);
        status.showsLine = model.setupDismissed();
        status.title = localized("Not routing");
        status.collapsedSymbol = "exclamationmark.triangle.fill";
        status.detail = localized("The Vorlane service runs, but no traffic of this computer reaches it");
        return status;
    }
    if (!model.setupDismissed()) {
        status.colour = Palette::withOpacity(dark(Palette::grey()), 0.35);
    } else if (paused) {
        status.colour = dark(Palette::amber());
    } else if (!verdict.isProtected) {
        status.colour = dark(Palette::red());
    } else {
        status.colour = dark(Palette::lime());
    }
    status.showsLine = model.setupDismissed();
    status.title = paused                ? localized("Paused")
                   : !verdict.isProtected ? localized("Not protected")
                                          : localized("Protected");
    status.collapsedSymbol = paused                ? "pause.fill"
                             : verdict.isProtected ? "checkmark.shield.fill"
                                                   : "exclamationmark.triangle.fill";
    if (paused) {
        status.detail = localized("Apps connect as if Vorlane weren’t running");
    } else if (!verdict.isProtected) {
        auto items = model.protection().engineAndPinItems();
        for (auto& item : model.protection().protectionChecks()) items.push_back(std::move(item));
        for (const auto& item : items) {
            if (item.level == ProtectionItem::Level::bad) {
                status.detail = item.title;
                break;
            }
        }
    }
    return status;
}

Sidebar::Sidebar(AppModel& model, ResizeWindow resizeWindow, QWidget* parent)
    : QWidget(parent), model_(model), settings_(model.viewSettings()), resizeWindow_(std::move(resizeWindow)) {
    setObjectName("sidebar");
    setFixedWidth(collapsed() ? kNarrowWidth : kWideWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
    collapseButton_ = new CollapseKey(this);
    connect(collapseButton_, &QAbstractButton::clicked, this, &Sidebar::toggleCollapsed);
    placeCollapseButton();
    widthAnimation_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&widthAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setFixedWidth(value.toInt()); });
    refresh();
}

bool Sidebar::collapsed() const { return settings_.sidebarCollapsed(); }

void Sidebar::toggleCollapsed() {
    const bool next = !collapsed();
    if (resizeWindow_) resizeWindow_(next, collapseWidth(), kAnimationSeconds);
    settings_.setSidebarCollapsed(next);
    widthAnimation_.stop();
    const int target = next ? kNarrowWidth : kWideWidth;
    if (!Appearance::animationsEnabled() || animationMilliseconds_ <= 0) {
        setFixedWidth(target);
    } else {
        widthAnimation_.setDuration(animationMilliseconds_);
        widthAnimation_.setStartValue(width());
        widthAnimation_.setEndValue(target);
        widthAnimation_.start();
    }
    placeCollapseButton();
    update();
}

void Sidebar::refresh() {
    auto rows = sidebarRows(model_);
    auto status = sidebarStatus(model_);
    if (rows == rows_ && status == status_) return;
    rows_ = std::move(rows);
    status_ = std::move(status);
    update();
}

QRect Sidebar::rowRect(int index) const {
    const int top = kHeaderTop + kMarkHeight + kHeaderBelow + kStackSpacing;
    return {kRowInset, top + index * (kRowHeight + kStackSpacing), width() - 2 * kRowInset, kRowHeight};
}

int Sidebar::bandHeight() const {
    int height = kButtonHeight + kButtonBelow;
    if (!status_.showsLine) return height;
    height += kLineSpacing + 4 + 4;
    if (collapsed()) return height + QFontMetrics(Fonts::symbol(15)).height();
    height += QFontMetrics(Fonts::mono(13, QFont::Bold)).height();
    if (!status_.detail.empty()) {
        const QFontMetrics small(Fonts::text(10));
        const QRect lines = small.boundingRect(QRect(0, 0, width() - 2 * kBandInset, 1000), Qt::TextWordWrap,
                                               QString::fromStdString(status_.detail));
        height += 2 + std::min(lines.height(), 2 * small.lineSpacing());
    }
    return height;
}

QRect Sidebar::fieldRect() const {
    const int bandTop = height() - bandHeight();
    return {0, bandTop - kFieldHeight, width(), kFieldHeight};
}

QRect Sidebar::collapseButtonRect() const {
    return {0, height() - kButtonBelow - kButtonHeight, width(), kButtonHeight};
}

void Sidebar::placeCollapseButton() {
    const QRect button = collapseButtonRect();
    const QPoint centre = collapsed() ? button.center() : QPoint(kBandInset + kIconWidth / 2, button.center().y());
    QRect key(0, 0, kCollapseKeySize, kCollapseKeySize);
    key.moveCenter(centre);
    collapseButton_->setGeometry(key);
    const QString tip = QString::fromStdString(collapsed() ? localized("Expand sidebar") : localized("Collapse sidebar"));
    collapseButton_->setToolTip(tip);
    collapseButton_->setAccessibleName(tip);
}

void Sidebar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCollapseButton();
}

void Sidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Appearance::isDark() ? dark(Palette::windowBackground()) : dark(Palette::graphite()));
    const bool narrow = collapsed();

    // The mark and the name.
    const int markX = narrow ? (width() - kMarkWidth) / 2 : kBandInset;
    const QImage mark = PixelMark::image(MenuBarState::ok, kMarkHeight, dark(Palette::lime()));
    painter.drawImage(QRect(markX - (kMarkHeight - kMarkWidth) / 2, kHeaderTop, kMarkHeight, kMarkHeight), mark);
    if (!narrow) {
        painter.setFont(Fonts::mono(15, QFont::Bold));
        painter.setPen(white());
        painter.drawText(QRect(markX + kMarkWidth + 9, kHeaderTop, width(), kMarkHeight), Qt::AlignVCenter | Qt::AlignLeft,
                         QStringLiteral("Vorlane"));
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        paintRow(painter, rows_[i], rowRect(static_cast<int>(i)));
        if (rows_[i].selected && FocusRing::shown(*this)) {
            FocusRing::paint(painter, rowRect(static_cast<int>(i)), dark(Palette::lime()));
        }
    }
    paintFooter(painter);
}

void Sidebar::paintRow(QPainter& painter, const SidebarRow& row, const QRect& box) const {
    const bool narrow = collapsed();
    if (row.selected) painter.fillRect(box, dark(Palette::lime()));
    const QColor ink = row.selected ? dark(Palette::onLime()) : white(0.78);
    const QRect icon = narrow ? QRect(box.center().x() - kIconWidth / 2 + 1, box.top(), kIconWidth, box.height())
                              : QRect(box.left() + kLabelInset, box.top(), kIconWidth, box.height());
    Symbol::paint(painter, icon, row.symbol, 15, ink);
    if (narrow) {
        if (row.alert) {
            painter.fillRect(QRect(icon.right() + 5 - kAlertSquare / 2, icon.center().y() - 8 - 3, kAlertSquare, kAlertSquare),
                             *row.alert);
        }
        return;
    }
    int right = box.right() - kLabelInset + 1;
    if (row.alert) {
        painter.fillRect(QRect(right - kAlertSquare, box.center().y() - kAlertSquare / 2 + 1, kAlertSquare, kAlertSquare),
                         *row.alert);
        right -= kAlertSquare + 10;
    }
    if (row.badge) {
        const QFont font = Fonts::mono(11, QFont::DemiBold);
        const QString badge = QString::fromStdString(*row.badge);
        const int badgeWidth = QFontMetrics(font).horizontalAdvance(badge);
        painter.setFont(font);
        painter.setPen(Palette::withOpacity(ink, 0.7));
        painter.drawText(QRect(right - badgeWidth, box.top(), badgeWidth + 1, box.height()), Qt::AlignVCenter, badge);
        right -= badgeWidth + 10;
    }
    const QFont font = Fonts::text(13, row.selected ? QFont::DemiBold : QFont::Normal);
    const int left = icon.right() + 1 + 10;
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRect(left, box.top(), std::max(0, right - left), box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(font).elidedText(QString::fromStdString(row.title), Qt::ElideRight, right - left));
}

void Sidebar::paintFooter(QPainter& painter) const {
    const bool narrow = collapsed();
    const int bandTop = height() - bandHeight();
    // The pixel field: columns of squares growing out of the band.
    PixelField::draw(painter, QRectF(fieldRect()), status_.colour, narrow);
    painter.fillRect(QRect(0, bandTop, width(), height() - bandTop), status_.colour);

    const QColor ink = dark(Palette::onLime());
    int y = bandTop + 4;
    if (status_.showsLine) {
        if (narrow) {
            const int tall = QFontMetrics(Fonts::symbol(15)).height();
            Symbol::paint(painter, QRect(0, y, width(), tall), status_.collapsedSymbol, 15, ink);
            y += tall;
        } else {
            const QFont titleFont = Fonts::mono(13, QFont::Bold);
            const int titleHeight = QFontMetrics(titleFont).height();
            painter.setFont(titleFont);
            painter.setPen(ink);
            painter.drawText(QRect(kBandInset, y, width() - 2 * kBandInset, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                             QString::fromStdString(status_.title));
            y += titleHeight;
            if (!status_.detail.empty()) {
                const QFont small = Fonts::text(10);
                const int tall = 2 * QFontMetrics(small).lineSpacing();
                painter.setFont(small);
                painter.setPen(Palette::withOpacity(ink, 0.7));
                const QRect box(kBandInset, y + 2, width() - 2 * kBandInset, tall);
                painter.save();
                painter.setClipRect(box);
                painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::fromStdString(status_.detail));
                painter.restore();
            }
        }
    }
    const QRect button = collapseButtonRect();
    const QRect glyph = narrow ? button : QRect(kBandInset, button.top(), kIconWidth, button.height());
    Symbol::paint(painter, glyph, narrow ? "sidebar.right" : "sidebar.left", 15, Palette::withOpacity(ink, 0.6));
}

void Sidebar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint point = event->position().toPoint();
    if (collapseButtonRect().contains(point)) {
        toggleCollapsed();
        return;
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rowRect(static_cast<int>(i)).contains(point)) {
            model_.section.set(rows_[i].section);
            return;
        }
    }
}

void Sidebar::keyPressEvent(QKeyEvent* event) {
    const int step = event->key() == Qt::Key_Up ? -1 : event->key() == Qt::Key_Down ? 1 : 0;
    if (step == 0 || rows_.empty() || event->modifiers() != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    const auto at = std::find_if(rows_.begin(), rows_.end(), [](const SidebarRow& row) { return row.selected; });
    const int current = at == rows_.end() ? -1 : static_cast<int>(at - rows_.begin());
    const int next = std::clamp(current + step, 0, static_cast<int>(rows_.size()) - 1);
    if (next != current) model_.section.set(rows_[static_cast<std::size_t>(next)].section);
    event->accept();
}

void Sidebar::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void Sidebar::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

std::optional<std::string> Sidebar::tooltipAt(const QPoint& point) const {
    if (collapseButtonRect().contains(point)) return collapsed() ? localized("Expand sidebar") : localized("Collapse sidebar");
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rowRect(static_cast<int>(i)).contains(point)) return rows_[i].title;
    }
    if (status_.showsLine && point.y() >= height() - bandHeight() && point.y() < collapseButtonRect().top()) {
        return status_.title;
    }
    return std::nullopt;
}

bool Sidebar::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (const auto tip = tooltipAt(help->pos())) {
            QToolTip::showText(help->globalPos(), QString::fromStdString(*tip), this);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    if (event->type() == QEvent::MouseMove) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint point = mouse->position().toPoint();
        bool clickable = collapseButtonRect().contains(point);
        for (std::size_t i = 0; i < rows_.size() && !clickable; ++i) clickable = rowRect(static_cast<int>(i)).contains(point);
        setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    return QWidget::event(event);
}

}  // namespace vorlane
