#pragma once
// The updater's own window: it offers a found update (Later / Install), shows the install's
// progress and its end (with a restart of the app once the new version is in place), and answers
// a check the person started ("up to date", "could not check"). One window, reused; closing it
// while an update is offered counts as Later.
#include <functional>
#include <optional>
#include <string>

#include <QDialog>
#include <QPointer>

#include "app/model/updates/UpdateUserDriver.h"

class QLabel;

namespace vorlane {

class BusyMark;
class SquareButton;

class UpdateDialog final : public QDialog {
    Q_OBJECT
public:
    explicit UpdateDialog(QWidget* parent = nullptr);

    // `primary` absent: a single "OK"; `secondary` absent: no second button.
    void present(const std::string& title, const std::string& message, std::optional<std::string> primary,
                 std::optional<std::string> secondary, bool busy, std::function<void(bool primaryChosen)> chosen);

    QLabel* title() const { return title_; }
    QLabel* message() const { return message_; }
    SquareButton* primaryButton() const { return primary_; }
    SquareButton* secondaryButton() const { return secondary_; }

protected:
    void reject() override;

private:
    void choose(bool primary);

    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    BusyMark* busy_ = nullptr;
    SquareButton* primary_ = nullptr;
    SquareButton* secondary_ = nullptr;
    std::function<void(bool)> chosen_;
};

// The user driver over that window.
class DialogUpdateDriver final : public UpdateUserDriver {
public:
    // `activate` brings the app's main window forward; `relaunch` restarts the app; `owner` is the
    // window the updater's window stays above (none: a window of its own).
    DialogUpdateDriver(std::string currentVersion, std::function<void()> activate, std::function<void()> relaunch,
                       std::function<QWidget*()> owner = nullptr);
    ~DialogUpdateDriver() override;

    bool appHasImmediateFocus() const override;
    void activateApp() override;
    void showUpdateFound(const UpdateOffer& offer, std::function<void(Answer)> answer) override;
    void showUpToDate() override;
    void showCheckFailed() override;
    void showInstalling(const UpdateOffer& offer) override;
    void showInstallDone(const UpdateOffer& offer, const std::optional<std::string>& error) override;

    UpdateDialog* dialog() const { return dialog_; }

private:
    UpdateDialog& window();

    std::string currentVersion_;
    std::function<void()> activate_;
    std::function<void()> relaunch_;
    std::function<QWidget*()> owner_;
    QPointer<UpdateDialog> dialog_;
};

}  // namespace vorlane
