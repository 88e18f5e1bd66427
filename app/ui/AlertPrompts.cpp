#include "app/ui/AlertPrompts.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace vorlane {

AlertPrompts::AlertPrompts(std::function<QWidget*()> window) : window_(std::move(window)) {}

AlertPrompts::~AlertPrompts() {
    for (const auto& box : open_) {
        if (!box) continue;
        box->disconnect();
        box->deleteLater();
    }
}

QMessageBox* AlertPrompts::ask(const PromptText& text, QWidget* parent, Answer answer) {
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), QString(), QMessageBox::NoButton, parent);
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
    QPushButton* cancel = box->addButton(QString::fromStdString(text.cancel), QMessageBox::RejectRole);
    box->setDefaultButton(confirm);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QDialog::finished, box,
                     [box, confirm, answer = std::move(answer)] { answer(box->clickedButton() == confirm); });
    box->open();
    QApplication::setActiveWindow(box);
    return box;
}

void AlertPrompts::open(const PromptText& text, Answer answer) {
    std::erase_if(open_, [](const QPointer<QMessageBox>& box) { return box.isNull(); });
    QWidget* parent = window_ ? window_() : nullptr;
    if (parent && !parent->isVisible()) parent = nullptr;
    open_.emplace_back(ask(text, parent, std::move(answer)));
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

}  // namespace vorlane
