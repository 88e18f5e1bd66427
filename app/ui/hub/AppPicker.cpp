#include "app/ui/hub/AppPicker.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app/model/AppChoices.h"
#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Marks.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SheetWindow.h"
#include "app/ui/kit/SquareField.h"
#include "app/ui/kit/Symbol.h"

namespace vorlane {
namespace {

constexpr int kIcon = 24;
constexpr int kRowGap = 10;
constexpr int kSide = 20;
constexpr int kPillPadding = 7;
constexpr int kPillSymbol = 11;

enum Role { entryRole = Qt::UserRole + 1, iconRole, browserRole };

// One row: the icon, the name, and for browsers a "browser" capsule.
class PickerRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {0, AppPicker::kRowHeight};  // as wide as the list
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect;
        if (option.state & QStyle::State_Selected) {
            painter->fillRect(row, Palette::withOpacity(Palette::accent()(), 0.22));
        } else if (option.state & QStyle::State_MouseOver) {
            painter->fillRect(row, Palette::primary(0.04));
        }
        const QString name = index.data(Qt::DisplayRole).toString();
        const QRect icon(row.left() + 8, row.top() + (row.height() - kIcon) / 2, kIcon, kIcon);
        paintAppIcon(*painter, icon, index.data(entryRole).toString(), index.data(iconRole).toString(), name);
        int right = row.right() - 8;
        if (index.data(browserRole).toBool()) {
            const QString tag = QString::fromStdString(localized("browser"));
            const QFont font = Fonts::text(11, QFont::Medium);
            const QFontMetrics metrics(font);
            const int width = metrics.horizontalAdvance(tag) + kPillSymbol + 4 + 2 * kPillPadding;
            const int height = metrics.height() + 6;
            const QRect pill(right - width, row.top() + (row.height() - height) / 2, width, height);
            painter->setPen(Qt::NoPen);
            painter->setBrush(Palette::primary(0.10)());
            painter->drawRoundedRect(pill, height / 2.0, height / 2.0);
            Symbol::paint(*painter, QRect(pill.left() + kPillPadding, pill.top(), kPillSymbol, height), "globe.desk",
                          kPillSymbol, Palette::secondary());
            painter->setFont(font);
            painter->setPen(Palette::secondary());
            painter->drawText(pill.adjusted(kPillPadding + kPillSymbol + 4, 0, -kPillPadding, 0), Qt::AlignVCenter, tag);
            right = pill.left() - kRowGap;
        }
        painter->setFont(Fonts::text(13));
        painter->setPen(Palette::primary());
        const QRect text(icon.right() + 1 + kRowGap, row.top(), right - icon.right() - kRowGap, row.height());
        painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                          QFontMetrics(painter->font()).elidedText(name, Qt::ElideRight, text.width()));
        painter->restore();
    }
};

}  // namespace

AppPicker::AppPicker(AppModel& model, Add add, QWidget* parent)
    : QDialog(parent), model_(model), addFunction_(std::move(add)) {
    setObjectName("appPicker");
    makeSheet(*this);
    setWindowTitle(QString::fromStdString(localized("Add apps")));
    setFixedSize(kWidth, kHeight);
    Appearance::setColours(*this, {{QPalette::Window, Palette::windowBackground()},
                                   {QPalette::Base, Palette::windowBackground()},
                                   {QPalette::Text, Palette::primary()}});

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = makeLabel(localized("Add apps"), Fonts::text(17, QFont::Bold), Palette::primary());
    // The label's own margins give way to its style sheet: a row holds it in place.
    auto* headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(kSide, 14, kSide, 10);
    headerRow->addWidget(header);
    headerRow->addStretch(1);
    column->addLayout(headerRow);
    search_ = new SquareField(localized("Search"), false);
    search_->setObjectName("search");
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(kSide, 0, kSide, 10);
    searchRow->addWidget(search_);
    column->addLayout(searchRow);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { setQuery(text.toStdString()); });

    rows_ = new QStandardItemModel(this);
    list_ = new QListView;
    list_->setObjectName("apps");
    list_->setModel(rows_);
    list_->setItemDelegate(new PickerRowDelegate(list_));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setUniformItemSizes(true);
    list_->setMouseTracking(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setContentsMargins(kSide - 8, 0, kSide - 8, 0);
    list_->viewport()->setAutoFillBackground(false);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &AppPicker::takeSelection);
    auto* listRow = new QHBoxLayout;
    listRow->setContentsMargins(kSide - 8, 0, kSide - 8, 0);
    listRow->addWidget(list_);
    column->addLayout(listRow, 1);
    empty_ = makeLabel("", Fonts::text(12), Palette::secondary(), true);
    empty_->setObjectName("emptyList");
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setContentsMargins(kSide, 0, kSide, 10);
    column->addWidget(empty_);

    auto* divider = new QFrame;
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    Appearance::setColours(*divider, {{QPalette::Window, Palette::primary(0.10)}});
    column->addWidget(divider);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(14, 14, 14, 14);
    other_ = new QPushButton(QString::fromStdString(localized("Other…")));
    other_->setObjectName("other");
    other_->setAutoDefault(false);
    connect(other_, &QPushButton::clicked, this, &AppPicker::chooseOther);
    footer->addWidget(other_);
    footer->addStretch(1);
    auto* cancel = new QPushButton(QString::fromStdString(localized("Cancel")));
    cancel->setObjectName("cancel");
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);  // Escape rejects as well
    footer->addWidget(cancel);
    add_ = new QPushButton;
    add_->setObjectName("add");
    add_->setDefault(true);  // Return
    connect(add_, &QPushButton::clicked, this, &AppPicker::addSelected);
    footer->addWidget(add_);
    column->addLayout(footer);

    connect(&model_, &AppModel::installedAppsChanged, this, &AppPicker::takeDirectory);
    takeDirectory();
    // A fresh look at the folders: apps installed since the last one show up.
    model_.installed().refresh();
    search_->installEventFilter(this);
    search_->setFocus();
}

bool AppPicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Down && key->modifiers() == Qt::NoModifier && rows_->rowCount() > 0) {
            list_->setFocus(Qt::TabFocusReason);
            const QModelIndex first = rows_->index(0, 0);
            if (selected_.empty()) {
                list_->setCurrentIndex(first);  // selects it, as a click would
            } else {
                list_->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
            }
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void AppPicker::takeDirectory() {
    const auto& directory = model_.installedApps();
    all_ = directory ? AppChoices::choices(*directory, model_.profile()) : std::vector<InstalledApp>{};
    showList();
}

void AppPicker::setQuery(const std::string& query) {
    query_ = query;
    if (search_->value() != query) search_->setValue(query);
    showList();
}

void AppPicker::showList() {
    shown_ = AppChoices::filtered(all_, query_);
    showing_ = true;
    rows_->clear();
    for (const auto& app : shown_) {
        auto* item = new QStandardItem(QString::fromStdString(app.name));
        item->setData(QString::fromStdString(app.entry), entryRole);
        item->setData(QString::fromStdString(app.icon), iconRole);
        item->setData(app.chromium, browserRole);
        item->setToolTip(plainToolTip(QString::fromStdString(app.id)));
        rows_->appendRow(item);
    }
    // The selection outlives the search: rows shown again come back selected.
    QItemSelection selection;
    for (int row = 0; row < static_cast<int>(shown_.size()); ++row) {
        if (selected_.contains(shown_[static_cast<std::size_t>(row)].entry)) {
            const QModelIndex index = rows_->index(row, 0);
            selection.select(index, index);
        }
    }
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    showing_ = false;
    const bool reading = !model_.installedApps() || (all_.empty() && model_.installed().reading());
    empty_->setVisible(shown_.empty());
    empty_->setText(QString::fromStdString(reading ? localized("Looking for apps…") : localized("Nothing found")));
    showButtons();
}

void AppPicker::select(const std::set<std::string>& entries) {
    selected_ = entries;
    showList();
}

void AppPicker::takeSelection() {
    if (showing_) return;
    for (int row = 0; row < static_cast<int>(shown_.size()); ++row) {
        const auto& entry = shown_[static_cast<std::size_t>(row)].entry;
        if (list_->selectionModel()->isSelected(rows_->index(row, 0))) {
            selected_.insert(entry);
        } else {
            selected_.erase(entry);
        }
    }
    showButtons();
}

void AppPicker::showButtons() {
    add_->setText(QString::fromStdString(AppChoices::addTitle(selected_.size())));
    add_->setEnabled(!selected_.empty());
}

void AppPicker::addSelected() {
    if (selected_.empty()) return;
    const std::vector<std::string> chosen(selected_.begin(), selected_.end());
    accept();
    addFunction_(chosen);
}

void AppPicker::chooseOther() {
    const auto chosen = model_.appServices().files.chooseApplications();
    if (chosen.empty()) return;  // cancelled: the picker stays as it was
    accept();
    addFunction_(chosen);
}

}  // namespace vorlane
