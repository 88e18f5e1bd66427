#pragma once
// The main window's setup page ("First steps"): the view of the stage the model keeps, in a
// scroll area made anew for each stage (so every stage opens at the top, with fresh ticks and
// fields). Return that no control of the stage takes presses the stage's forward button; when the
// stage moves from the keyboard, the new stage's first control takes the focus. Coming on screen,
// the page asks for newer catalogues and a fresh read of the installed apps (the apps stage's
// suggestions use them).
#include <QWidget>

#include "app/model/SetupTypes.h"

class QScrollArea;
class QVBoxLayout;

namespace vorlane {

class AppModel;
class SetupNav;

class SetupPage : public QWidget {
    Q_OBJECT
public:
    explicit SetupPage(AppModel& model, QWidget* parent = nullptr);

    SetupStage shownStage() const { return shown_; }
    QWidget* stageView() const { return stage_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // Builds the view of the model's stage now (it is otherwise built on the next turn).
    void showStage();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Gives the focus to the first control of the stage (Tab order), else to the page itself.
    void focusFirstControl(Qt::FocusReason reason);

    AppModel& model_;
    QVBoxLayout* column_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* stage_ = nullptr;
    SetupStage shown_ = SetupStage::goals;
    bool pending_ = false;
};

}  // namespace vorlane
