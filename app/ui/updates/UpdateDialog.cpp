#include "app/ui/updates/UpdateDialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/services/Texts.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Marks.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SheetWindow.h"
#include "app/ui/kit/SquareButton.h"

namespace vorlane {

UpdateDialog::UpdateDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("updateDialog");
    makeSheetWindow(*this);
    setWindowTitle(QString::fromStdString(localized("Software Update")));
    setMinimumWidth(380);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(8);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    busy_ = new BusyMark(Palette::accent(), 14, this);
    heading->addWidget(busy_, 0, Qt::AlignVCenter);
    title_ = makeLabel("", Fonts::text(15, QFont::DemiBold), Palette::primary(), true);
    title_->setObjectName("updateTitle");
    heading->addWidget(title_, 1);
    column->addLayout(heading);
    message_ = makeLabel("", Fonts::text(12), Palette::secondary(), true);
    message_->setObjectName("updateMessage");
    column->addWidget(message_);
    column->addSpacing(8);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    secondary_ = new SquareButton(localized("Later"));
    secondary_->setObjectName("updateSecondary");
    connect(secondary_, &QAbstractButton::clicked, this, [this] { choose(false); });
    buttons->addWidget(secondary_);
    primary_ = new SquareButton(localized("Install"), {.prominent = true});
    primary_->setObjectName("updatePrimary");
    connect(primary_, &QAbstractButton::clicked, this, [this] { choose(true); });
    buttons->addWidget(primary_);
    column->addLayout(buttons);
}

void UpdateDialog::present(const std::string& title, const std::string& message, std::optional<std::string> primary,
                           std::optional<std::string> secondary, bool busy, std::function<void(bool)> chosen) {
    title_->setText(QString::fromStdString(title));
    message_->setText(QString::fromStdString(message));
    busy_->setVisible(busy);
    primary_->setText(QString::fromStdString(primary.value_or(localized("OK"))));
    primary_->setVisible(!busy);
    secondary_->setVisible(!busy && secondary.has_value());
    if (secondary) secondary_->setText(QString::fromStdString(*secondary));
    chosen_ = std::move(chosen);
    adjustSize();
    show();
    raise();
    activateWindow();
}

void UpdateDialog::choose(bool primary) {
    auto chosen = std::move(chosen_);
    chosen_ = nullptr;
    hide();
    if (chosen) chosen(primary);
}

// Closing the window is the second choice (Later); while busy it only hides.
void UpdateDialog::reject() {
    if (busy_->isVisible()) {
        hide();
        return;
    }
    choose(false);
}

DialogUpdateDriver::DialogUpdateDriver(std::string currentVersion, std::function<void()> activate,
                                       std::function<void()> relaunch, std::function<QWidget*()> owner)
    : currentVersion_(std::move(currentVersion)),
      activate_(std::move(activate)),
      relaunch_(std::move(relaunch)),
      owner_(std::move(owner)) {}

DialogUpdateDriver::~DialogUpdateDriver() { delete dialog_.data(); }

UpdateDialog& DialogUpdateDriver::window() {
    // Above the main window, even where no window manager keeps it there.
    if (!dialog_) dialog_ = new UpdateDialog(owner_ ? owner_() : nullptr);
    return *dialog_;
}

bool DialogUpdateDriver::appHasImmediateFocus() const { return QApplication::activeWindow() != nullptr; }

void DialogUpdateDriver::activateApp() {
    if (activate_) activate_();
}

void DialogUpdateDriver::showUpdateFound(const UpdateOffer& offer, std::function<void(Answer)> answer) {
    window().present(localized("Version %@ is out", {offer.displayVersion + " (" + offer.buildText + ")"}),
                     localized("You have version %@. Install the new version now?", {currentVersion_}),
                     localized("Install"), localized("Later"), false,
                     [answer = std::move(answer)](bool install) { answer(install ? Answer::install : Answer::later); });
}

void DialogUpdateDriver::showUpToDate() {
    window().present(localized("Vorlane is up to date"), localized("You have the newest version, %@.", {currentVersion_}),
                     std::nullopt, std::nullopt, false, nullptr);
}

void DialogUpdateDriver::showCheckFailed() {
    window().present(localized("Vorlane could not check for updates"), localized("Try again later."), std::nullopt,
                     std::nullopt, false, nullptr);
}

void DialogUpdateDriver::showInstalling(const UpdateOffer& offer) {
    window().present(localized("Installing version %@…", {offer.displayVersion}),
                     localized("The new version is downloaded and checked before it is installed."), std::nullopt,
                     std::nullopt, true, nullptr);
}

void DialogUpdateDriver::showInstallDone(const UpdateOffer& offer, const std::optional<std::string>& error) {
    if (error) {
        window().present(*error, localized("Vorlane stays at version %@.", {currentVersion_}), std::nullopt,
                         std::nullopt, false, nullptr);
        return;
    }
    window().present(localized("Version %@ is installed", {offer.displayVersion}),
                     localized("Restart Vorlane to use it."), localized("Restart Vorlane"), localized("Later"), false,
                     [relaunch = relaunch_](bool restart) {
                         if (restart && relaunch) relaunch();
                     });
}

}  // namespace vorlane
