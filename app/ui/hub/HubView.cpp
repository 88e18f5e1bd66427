#include "app/ui/hub/HubView.h"

#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/detail/Comments.h"
#include "app/ui/buying/PurchaseSheet.h"
#include "app/ui/detail/SiteSheet.h"
#include "app/ui/hub/AppPicker.h"
#include "app/ui/hub/NoticeBar.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/uninstall/UninstallSheet.h"
#include "app/ui/updates/HeldBanner.h"

namespace vorlane {
namespace {

constexpr double kDropFillOpacity = 0.06;
constexpr double kDashLength = 7;
constexpr int kDropLine = 2;

// The dashed accent frame with "Drop to add", shown while files hover over the window.
class DropTarget : public QWidget {
public:
    explicit DropTarget(QWidget* parent) : QWidget(parent) {
        setObjectName("dropTarget");
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor accent = Palette::accent()();
        painter.fillRect(rect(), Palette::withOpacity(accent, kDropFillOpacity));
        QPen pen(accent, kDropLine, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setDashPattern({kDashLength / kDropLine, kDashLength / kDropLine});
        pen.setMiterLimit(10);
        painter.setPen(pen);
        const double half = kDropLine / 2.0;
        painter.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
        painter.setFont(Fonts::text(20, QFont::Medium));
        painter.drawText(rect(), Qt::AlignCenter, QString::fromStdString(localized("Drop to add")));
    }
};

bool carriesFiles(const QMimeData* data) {
    if (!data || !data->hasUrls()) return false;
    const auto urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

}  // namespace

HubView::HubView(AppModel& model, HubPages pages, Sidebar::ResizeWindow resizeWindow, QWidget* parent)
    : QWidget(parent), model_(model), pages_(std::move(pages)) {
    setObjectName("hubView");
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    setAcceptDrops(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebar_ = new Sidebar(model_, std::move(resizeWindow), this);
    row->addWidget(sidebar_);
    column_ = new QVBoxLayout;
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    row->addLayout(column_, 1);
    held_ = new HeldBanner(model_, this);
    column_->addWidget(held_);

    notice_ = new NoticeBar(this);
    notice_->hide();
    dropTarget_ = new DropTarget(this);
    dropTarget_->hide();

    connect(&model_, &AppModel::sectionChanged, this, &HubView::showSection);
    connect(&model_, &AppModel::noticeChanged, this, &HubView::showNotice);
    for (auto signal : {&AppModel::sectionChanged, &AppModel::setupDismissedChanged, &AppModel::setupStageChanged,
                        &AppModel::setupGoalsChanged, &AppModel::availabilityChanged, &AppModel::statusChanged,
                        &AppModel::profileChanged}) {
        connect(&model_, signal, this, &HubView::refreshSidebar);
    }
    for (auto signal : {&AppModel::showAppPickerChanged, &AppModel::showSitePickerChanged,
                        &AppModel::editingGroupChanged, &AppModel::editingNoteChanged,
                        &AppModel::showUninstallChanged, &AppModel::purchaseChanged}) {
        connect(&model_, signal, this, [this] { QTimer::singleShot(0, this, &HubView::presentSheets); });
    }
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &HubView::applicationStateChanged);
    shown_ = model_.section();
    page_ = pages_.make(shown_, model_, this);
    column_->addWidget(page_, 1);
    showNotice();
    QTimer::singleShot(0, this, &HubView::presentSheets);
}

void HubView::setPage(HubSection section, PageFactory factory) {
    pages_.set(section, std::move(factory));
    if (section == shown_) replacePage();
}

void HubView::showSection() {
    if (model_.section() == shown_ && page_) return;
    shown_ = model_.section();
    replacePage();
}

void HubView::replacePage() {
    // The old page may be the sender of the change (a button on it): it goes once control
    // has left it.
    page_->hide();
    page_->deleteLater();
    page_ = pages_.make(shown_, model_, this);
    column_->addWidget(page_, 1);
    page_->show();
    placeOverlays();
}

void HubView::applicationStateChanged(Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) return;
    // Back from a seller's page or mail with a proxy copied: offered where it can be used.
    const HubSection section = model_.section();
    const bool takesProxy = (section == HubSection::setup && model_.setupStage() == SetupStage::proxy) ||
                            (section == HubSection::proxies && model_.buyingProxy());
    if (takesProxy) model_.clipboardOffer().checkClipboard();
}

void HubView::refreshSidebar() {
    if (sidebarPending_) return;
    sidebarPending_ = true;
    QTimer::singleShot(0, this, [this] {
        sidebarPending_ = false;
        sidebar_->refresh();
    });
}

void HubView::showNotice() {
    const auto& text = model_.notice();
    notice_->setVisible(text.has_value());
    if (text) notice_->setText(*text);
    placeOverlays();
}

void HubView::placeOverlays() {
    const int noticeHeight = notice_->heightForWidth(width()) > 0 ? notice_->heightForWidth(width())
                                                                   : notice_->sizeHint().height();
    notice_->setGeometry(0, height() - noticeHeight, width(), noticeHeight);
    notice_->raise();
    dropTarget_->setGeometry(rect().adjusted(kDropInset, kDropInset, -kDropInset, -kDropInset));
    dropTarget_->raise();
}

void HubView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

void HubView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Palette::windowBackground()());
}

void HubView::setDropping(bool dropping) {
    if (dropping == dropping_) return;
    dropping_ = dropping;
    dropTarget_->setVisible(dropping);
    placeOverlays();
}

void HubView::dragEnterEvent(QDragEnterEvent* event) {
    if (!carriesFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setDropping(true);
}

void HubView::dragMoveEvent(QDragMoveEvent* event) {
    if (carriesFiles(event->mimeData())) event->acceptProposedAction();
}

void HubView::dragLeaveEvent(QDragLeaveEvent*) { setDropping(false); }

void HubView::dropEvent(QDropEvent* event) {
    setDropping(false);
    event->acceptProposedAction();
    // Each file on its own, in order; the model refuses what is no app and says why.
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) model_.edits().addApps({url.toLocalFile().toStdString()}, true);
    }
}

void HubView::openSheet(QDialog* sheet, std::function<void()> dismissed) {
    sheet_ = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet, dismissed = std::move(dismissed)] {
        if (sheet_ == sheet) sheet_ = nullptr;
        dismissed();
        sheet->deleteLater();
        QTimer::singleShot(0, this, &HubView::presentSheets);
    });
    sheet->open();
}

void HubView::presentSheets() {
    // The purchase ends whenever something clears it, not only through the sheet's own buttons.
    if (sheet_ && qobject_cast<PurchaseSheet*>(sheet_) && !model_.purchase()) sheet_->reject();
    if (sheet_) return;
    if (model_.showUninstall()) {
        openSheet(new UninstallSheet(model_, this), [this] { model_.showUninstall.set(false); });
        return;
    }
    if (model_.showAppPicker()) {
        AppModel& model = model_;
        openSheet(new AppPicker(
                      model_, [&model](const std::vector<std::string>& chosen) { model.edits().addApps(chosen, true); },
                      this),
                  [this] { model_.showAppPicker.set(false); });
        return;
    }
    if (model_.showSitePicker()) {
        openSheet(new SiteSheet(model_, std::nullopt, this), [this] { model_.showSitePicker.set(false); });
        return;
    }
    if (const auto& editing = model_.editingGroup()) {
        if (const auto group = model_.list().group(*editing)) {
            openSheet(new SiteSheet(model_, *group, this), [this] { model_.editingGroup.set(std::nullopt); });
        }
        return;
    }
    if (const auto& noted = model_.editingNote()) {
        openSheet(new NoteSheet(model_, *noted, this), [this] { model_.editingNote.set(std::nullopt); });
        return;
    }
    if (const auto& partner = model_.purchase()) {
        openSheet(new PurchaseSheet(model_, partner->url, pages_.webPages(), this),
                  [this] { model_.purchase.set(std::nullopt); });
    }
}

}  // namespace vorlane
