#include "app/ui/journal/JournalPage.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include <QAbstractButton>
#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include "app/model/AppModel.h"
#include "app/model/history/JournalMerge.h"
#include "app/services/Texts.h"
#include "app/ui/journal/JournalLine.h"
#include "app/ui/kit/ActivityStrip.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Marks.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/Rows.h"
#include "app/ui/kit/ScrollFocusRing.h"
#include "app/ui/kit/SquareMenu.h"

namespace vorlane {
namespace {
// The page's side margin: the page header's own, so the content lines up under its title.
constexpr int kSide = 20;
constexpr int kNameWidth = 110;
constexpr int kAxisIndent = 136;  // under the strips: past the icon and the name
constexpr int kIcon = 16;
constexpr int kTallStrip = 44;
constexpr int kStrip = 18;

// "Show 20 more": monospaced, in a square 1 px frame of primary 15%.
class MoreButton : public QAbstractButton {
public:
    explicit MoreButton(const std::string& title) {
        setText(QString::fromStdString(title));
        setFont(Fonts::mono(12, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 2 * 14 + 2, 30}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (isDown()) painter.fillRect(rect(), Palette::primary(0.06));
        paintHairlineBox(painter, rect(), Palette::primary(0.15));
        painter.setPen(Palette::primary());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

QWidget* legendItem(const PaletteColor& colour, const std::string& label) {
    auto* item = new QWidget;
    auto* row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new ColourSquare(colour, 7), 0, Qt::AlignVCenter);
    row->addWidget(makeLabel(label, Fonts::text(10), Palette::secondary()));
    return item;
}

std::string upper(const std::string& text) {
    return TextCatalog::locale().toUpper(QString::fromStdString(text)).toStdString();
}
}  // namespace

std::vector<JournalPage::DayGroup> JournalPage::byDay(const std::vector<JournalEntry>& entries) {
    std::map<QDate, std::vector<JournalEntry>, std::greater<>> days;
    for (const auto& entry : entries) {
        days[QDateTime::fromSecsSinceEpoch(static_cast<qint64>(entry.date.unixTime())).date()].push_back(entry);
    }
    return {std::make_move_iterator(days.begin()), std::make_move_iterator(days.end())};
}

int JournalPage::moreCount(std::size_t total, int shown) {
    const auto rest = static_cast<std::int64_t>(total) - shown;
    return rest > 0 ? static_cast<int>(std::min<std::int64_t>(rest, kPageSize)) : 0;
}

std::string JournalPage::dayTitle(const QDate& day) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(TextCatalog::locale().name().toStdString().c_str());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    std::string out;
    if (U_SUCCESS(status)) {
        const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("dMMMM"), status);
        icu::SimpleDateFormat format(pattern, locale, status);
        format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8("UTC")));
        const QDateTime noon(day, QTime(12, 0), Qt::UTC);
        icu::UnicodeString text;
        format.format(static_cast<UDate>(noon.toMSecsSinceEpoch()), text);
        if (U_SUCCESS(status)) text.toUTF8String(out);
    }
    if (out.empty()) out = QLocale::c().toString(day, QStringLiteral("d MMMM")).toStdString();
    return upper(out);
}

JournalPage::JournalPage(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("journalPage");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    menu_ = new SquareMenu(filterTitle(), [this] { return filterItems(); });
    menu_->setObjectName("journalFilter");
    auto* header = new PageHeader(localized("Log"),
                                  localized("Dropouts, route changes and launches. Never leaves this computer."), menu_);
    column->addWidget(header);

    scroll_ = new QScrollArea;
    scroll_->setObjectName("journalScroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    // The log has nothing to focus inside: the area itself takes the focus, to be scrolled by
    // keyboard, and shows it.
    new ScrollFocusRing(*scroll_);
    column->addWidget(scroll_, 1);
    refresh();

    for (auto signal : {&AppModel::statusChanged, &AppModel::profileChanged, &AppModel::launchesChanged,
                        &AppModel::availabilityChanged}) {
        connect(&model, signal, this, &JournalPage::scheduleRefresh);
    }
}

std::string JournalPage::filterTitle() const {
    if (filter_) {
        if (const auto rule = model_.list().route(*filter_)) return rule->application.name;
    }
    return localized("All apps");
}

std::vector<PopupMenu::Item> JournalPage::filterItems() {
    QPointer<JournalPage> self(this);
    std::vector<PopupMenu::Item> items;
    items.push_back({localized("All apps"), !filter_, [self] {
                         if (self) self->setFilter(std::nullopt);
                     }});
    items.push_back(PopupMenu::Item::separator());
    for (const auto& rule : model_.profile().routes) {
        const Uuid id = rule.id;
        items.push_back({rule.application.name, filter_ == id, [self, id] {
                             if (self) self->setFilter(id);
                         }});
    }
    return items;
}

void JournalPage::setFilter(const std::optional<Uuid>& filter) {
    filter_ = filter;
    shown_ = kPageSize;
    refresh();
}

void JournalPage::showMore() {
    shown_ += kPageSize;
    refresh();
}

void JournalPage::scheduleRefresh() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (pending_) refresh();
    });
}

QWidget* JournalPage::recentActivity() {
    std::vector<AppRoute> apps;
    const auto chosen = filter_ ? model_.list().route(*filter_) : std::nullopt;
    if (chosen) {
        apps.push_back(*chosen);
    } else {
        apps = model_.profile().routes;
    }
    auto* card = new Card;
    card->setObjectName("recentActivity");
    auto* inside = new QVBoxLayout;
    inside->setContentsMargins(16, 16, 16, 16);
    inside->setSpacing(8);
    inside->addWidget(makeLabel(localized("LAST 24 HOURS"), Fonts::mono(10, QFont::DemiBold), Palette::secondary()));
    const int stripHeight = apps.size() == 1 ? kTallStrip : kStrip;
    for (const auto& rule : apps) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(new AppIcon(rule.application.bundlePath, kIcon), 0, Qt::AlignVCenter);
        auto* name = new ElidedLabel(QString::fromStdString(rule.application.name));
        name->setFont(Fonts::text(11));
        setTextColour(name, Palette::primary());
        name->setFixedWidth(kNameWidth);
        row->addWidget(name, 0, Qt::AlignVCenter);
        auto* strip = new ActivityStrip(model_.history().bars(rule.id, kStripBars, kMinutesPerBar, false, model_.now()));
        strip->setObjectName("appStrip");
        strip->setFixedHeight(stripHeight);
        row->addWidget(strip, 1);
        inside->addLayout(row);
    }
    auto* axis = new QHBoxLayout;
    axis->setContentsMargins(kAxisIndent, 0, 0, 0);
    axis->addWidget(makeLabel(localized("−24 h"), Fonts::mono(9), Palette::tertiary()));
    axis->addStretch(1);
    axis->addWidget(makeLabel(localized("−12 h"), Fonts::mono(9), Palette::tertiary()));
    axis->addStretch(1);
    axis->addWidget(makeLabel(localized("now"), Fonts::mono(9), Palette::tertiary()));
    inside->addLayout(axis);
    auto* legend = new QHBoxLayout;
    legend->setContentsMargins(kAxisIndent, 0, 0, 0);
    legend->setSpacing(12);
    legend->addWidget(legendItem(Palette::accent(), localized("Through proxy")));
    legend->addWidget(legendItem(Palette::grey(), localized("Regular network")));
    legend->addWidget(legendItem(Palette::blue(), localized("Around VPN")));
    legend->addWidget(legendItem(Palette::dropout(), localized("Dropout, network closed")));
    legend->addWidget(legendItem(Palette::unprotected(), localized("Unprotected")));
    legend->addStretch(1);
    inside->addLayout(legend);
    card->body()->addLayout(inside);
    return card;
}

void JournalPage::refresh() {
    pending_ = false;
    menu_->setTitle(filterTitle());
    // Every item at once: the lines of one proxy outage become one line that names what it hit.
    std::vector<JournalEntry> entries;
    std::set<Uuid> merged;
    if (filter_) {
        entries = model_.history().journalOf(filter_);
    } else {
        for (auto& line : JournalMerge::proxyOutages(model_.history().journalOf(std::nullopt), model_.now())) {
            if (line.merged) merged.insert(line.entry.id);
            entries.push_back(std::move(line.entry));
        }
    }
    const std::vector<JournalEntry> page(entries.begin(),
                                         entries.begin() + std::min<std::ptrdiff_t>(shown_, std::ssize(entries)));

    auto* content = new QWidget;
    content->setObjectName("journalContent");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kSide, 0, kSide, kSide);
    column->setSpacing(10);
    column->addWidget(recentActivity());
    if (page.empty()) {
        auto* none = makeLabel(localized("No entries yet"), Fonts::text(13), Palette::secondary());
        none->setObjectName("noEntries");
        none->setContentsMargins(0, 20, 0, 0);
        column->addWidget(none);
    }
    for (const auto& [day, lines] : byDay(page)) {
        auto* header = makeLabel(dayTitle(day), Fonts::mono(10, QFont::DemiBold), Palette::secondary());
        header->setObjectName("dayHeader");
        header->setContentsMargins(0, 8, 0, 0);
        column->addWidget(header);
        for (const auto& entry : lines)
            column->addWidget(new JournalLine(model_, entry, !filter_ && !merged.contains(entry.id)));
    }
    if (const int more = moreCount(entries.size(), shown_); more > 0) {
        auto* button = new MoreButton(localized("Show %lld more", {more}));
        button->setObjectName("showMore");
        column->addSpacing(8);
        connect(button, &QAbstractButton::clicked, this, &JournalPage::showMore);
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    column->addStretch(1);
    const int position = scroll_->verticalScrollBar()->value();
    // The old content may be the sender of the click that asked for this.
    if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
    scroll_->setWidget(content);
    // The scroll area fills what it is given with the platform's window colour: the page's own
    // background shows instead.
    content->setAutoFillBackground(false);
    scroll_->verticalScrollBar()->setValue(position);
}

}  // namespace vorlane
