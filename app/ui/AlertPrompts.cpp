#include "app/ui/AlertPrompts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace vorlane {

bool AlertPrompts::ask(const PromptText& text) {
    QMessageBox box(QMessageBox::Warning, QString(), QString());
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(text.title));
    box.setInformativeText(QString::fromStdString(text.message));
    QPushButton* confirm = box.addButton(QString::fromStdString(text.confirm), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QString::fromStdString(text.cancel), QMessageBox::RejectRole);
    box.setDefaultButton(confirm);
    box.setEscapeButton(cancel);
    QApplication::setActiveWindow(&box);
    box.exec();
    return box.clickedButton() == confirm;
}

bool AlertPrompts::confirmPause() { return ask(PromptTexts::pause()); }

bool AlertPrompts::confirmDeleteProxy(const std::string& proxyName, std::int64_t users) {
    return ask(PromptTexts::deleteProxy(proxyName, users));
}

bool AlertPrompts::confirmSwitchNetwork(AppMode mode, const std::string& appName,
                                        const std::optional<std::string>& timezone) {
    return ask(PromptTexts::switchNetwork(mode, appName, timezone));
}

bool AlertPrompts::confirmSwitchProxy(const std::string& appName, const std::string& proxyName,
                                      const std::optional<std::string>& exitIP) {
    return ask(PromptTexts::switchProxy(appName, proxyName, exitIP));
}

bool AlertPrompts::confirmQuitAndRemove(const std::string& appName) { return ask(PromptTexts::quitAndRemove(appName)); }

bool AlertPrompts::confirmRelaunch(const std::string& appName) { return ask(PromptTexts::relaunch(appName)); }

}  // namespace vorlane
