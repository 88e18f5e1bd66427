#pragma once
// The guided uninstall: three removals in a fixed order before the user removes the program —
// the rules, the proxies with their passwords, then the Vorlane service. The first two are
// edits of the profile behind a confirmation; the third runs the model's removal, which ends
// the app once everything is gone. Nothing is disabled: the order is a recommendation, and a
// done step just loses its button. The sheet keeps only its own view state, so every
// presentation starts afresh; a removal still running when it closes goes on without it.
#include <array>
#include <optional>
#include <string>

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

class QVBoxLayout;

namespace vorlane {

class AppModel;
class SquareButton;
class UninstallStepRow;

class UninstallSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 560;
    enum class Step { rules, proxies };

    explicit UninstallSheet(AppModel& model, QWidget* parent = nullptr);

    // Step 3: shows the spinner, clears the last failure and awaits the model's removal.
    void removeExtension();
    // Steps 1 and 2: opens the step's confirmation (what the step's "Remove" does).
    void askToConfirm(Step step);

    bool removing() const { return removing_; }
    const std::optional<std::string>& error() const { return error_; }
    std::optional<Step> confirm() const { return confirm_; }
    // The confirmation now open (tests answer it).
    QMessageBox* confirmation() const { return confirmation_; }

private:
    void showState();

    AppModel& model_;
    bool removing_ = false;
    std::optional<std::string> error_;
    std::optional<Step> confirm_;
    QPointer<QMessageBox> confirmation_;
    std::array<UninstallStepRow*, 3> rows_{};
    QVBoxLayout* column_ = nullptr;
    QWidget* notice_ = nullptr;
};

}  // namespace vorlane
