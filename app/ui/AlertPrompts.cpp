#include "app/ui/AlertPrompts.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "app/ui/PixelMark.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SheetWindow.h"
#include "engine/model/Brand.h"

namespace vorlane {
namespace {

constexpr double kMarkPixels = 40;

// Gives `button` the keyboard whenever its window becomes active without a focused widget (a
// window manager may activate the box after Qt has dropped the focus it was given while hidden).
class FocusOnActivation final : public QObject {
public:
    FocusOnActivation(QWidget& window, QPushButton& button) : QObject(&window), window_(window), button_(&button) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::WindowActivate) {
            QTimer::singleShot(0, this, [this] {
                const QWidget* focused = QApplication::focusWidget();
                if (button_ && (!focused || focused->window() != &window_)) button_->setFocus(Qt::ActiveWindowFocusReason);
            });
        }
        return false;
    }

private:
    QWidget& window_;
    QPointer<QPushButton> button_;
};

}  // namespace

AlertPrompts::AlertPrompts(std::function<QWidget*()> window) : window_(std::move(window)) {}

AlertPrompts::~AlertPrompts() {
    for (const auto& box : open_) {
        if (!box) continue;
        box->disconnect();
        box->deleteLater();
    }
}

QMessageBox* AlertPrompts::ask(const PromptText& text, QWidget* parent, Answer answer) {
    return choose(text, parent, [answer = std::move(answer)](Choice choice) { answer(choice == Choice::confirm); });
}

QMessageBox* AlertPrompts::choose(const PromptText& text, QWidget* parent, std::function<void(Choice)> answer) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString(), QString(), QMessageBox::NoButton, parent);
    makeSheetWindow(*box);
    // The app's own mark, as a confirmation of the app's shows it, not the platform's warning sign.
    const double ratio = parent ? parent->devicePixelRatioF() : qApp->devicePixelRatio();
    Appearance::follow(*box, "mark", [ratio](QWidget& shown) {
        QPixmap mark = QPixmap::fromImage(PixelMark::image(MenuBarState::ok, kMarkPixels, Palette::ink()(), ratio));
        mark.setDevicePixelRatio(ratio);
        static_cast<QMessageBox&>(shown).setIconPixmap(mark);
    });
    box->setWindowTitle(QString::fromStdString(std::string(Brand::name)));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(QString::fromStdString(text.title));
    box->setInformativeText(QString::fromStdString(text.message));
    // The box gives its text format to the main label only; its informative label guesses at
    // markup and opens links. Every label it made is set to plain text once both texts are in.
    box->setTextFormat(Qt::PlainText);
    for (QLabel* label : box->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
    QPushButton* confirm = box->addButton(QString::fromStdString(text.confirm), QMessageBox::AcceptRole);
    QPushButton* alternative = nullptr;
    if (!text.alternative.empty()) {
        alternative = box->addButton(QString::fromStdString(text.alternative), QMessageBox::AcceptRole);
    }
    QPushButton* cancel = box->addButton(QString::fromStdString(text.cancel), QMessageBox::RejectRole);
    box->setDefaultButton(confirm);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QDialog::finished, box, [box, confirm, alternative, answer = std::move(answer)] {
        const QAbstractButton* clicked = box->clickedButton();
        answer(clicked && clicked == confirm       ? Choice::confirm
               : clicked && clicked == alternative ? Choice::alternative
                                                   : Choice::cancel);
    });
    // The confirm button has the keyboard once the box is up: Return confirms, Tab moves on to
    // Cancel, Escape cancels.
    new FocusOnActivation(*box, *confirm);
    box->open();
    confirm->setFocus(Qt::ActiveWindowFocusReason);
    QApplication::setActiveWindow(box);
    return box;
}

void AlertPrompts::offer(const PromptText& text, std::function<void(Choice)> answer) {
    std::erase_if(open_, [](const QPointer<QMessageBox>& box) { return box.isNull(); });
    QWidget* parent = window_ ? window_() : nullptr;
    if (parent && !parent->isVisible()) parent = nullptr;
    open_.emplace_back(choose(text, parent, std::move(answer)));
}

void AlertPrompts::open(const PromptText& text, Answer answer) {
    offer(text, [answer = std::move(answer)](Choice choice) { answer(choice == Choice::confirm); });
}

void AlertPrompts::confirmPause(Answer answer) { open(PromptTexts::pause(), std::move(answer)); }

void AlertPrompts::confirmDeleteProxy(const std::string& proxyName, std::int64_t users, Answer answer) {
    open(PromptTexts::deleteProxy(proxyName, users), std::move(answer));
}

void AlertPrompts::confirmSwitchNetwork(AppMode mode, const std::string& appName,
                                        const std::optional<std::string>& timezone, Answer answer) {
    open(PromptTexts::switchNetwork(mode, appName, timezone), std::move(answer));
}

void AlertPrompts::confirmSwitchProxy(const std::string& appName, const std::string& proxyName,
                                      const std::optional<std::string>& exitIP, Answer answer) {
    open(PromptTexts::switchProxy(appName, proxyName, exitIP), std::move(answer));
}

void AlertPrompts::confirmQuitAndRemove(const std::string& appName, Answer answer) {
    open(PromptTexts::quitAndRemove(appName), std::move(answer));
}

void AlertPrompts::confirmRelaunch(const std::string& appName, Answer answer) {
    open(PromptTexts::relaunch(appName), std::move(answer));
}

void AlertPrompts::confirmRemoveData(const std::vector<std::string>& folders, const std::string& program,
                                     Answer answer) {
    open(PromptTexts::removeData(folders, program), std::move(answer));
}

void AlertPrompts::confirmQuit(bool held, QuitAnswer answer) {
    offer(PromptTexts::quit(held), [answer = std::move(answer)](Choice choice) {
        answer(choice == Choice::confirm       ? QuitChoice::quit
               : choice == Choice::alternative ? QuitChoice::routingOffAndQuit
                                               : QuitChoice::cancel);
    });
}

}  // namespace vorlane
