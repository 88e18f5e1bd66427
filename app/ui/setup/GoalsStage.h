#pragma once
// The setup's first stage: the three goals on large cards that tick and untick with a click
// (or Space), "Skip", and "Continue" with the goals ticked. The ticks are the stage's own until
// Continue hands them to the model; they start from the goals stored.
#include <set>
#include <string>

#include <QAbstractButton>
#include <QWidget>

#include "app/model/SetupTypes.h"

namespace vorlane {

class AppModel;
class SetupTitle;
class SquareButton;

// The symbol and texts of each goal, also the titles of the apps stage's blocks.
namespace GoalText {
std::string icon(SetupGoal goal);
std::string title(SetupGoal goal);
std::string detail(SetupGoal goal);
std::string effect(SetupGoal goal);
}  // namespace GoalText

// One goal's card: the whole card is the button.
class GoalCard : public QAbstractButton {
    Q_OBJECT
public:
    GoalCard(SetupGoal goal, QWidget* parent = nullptr);
    SetupGoal goal() const { return goal_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The text column's rectangle for a card of this width, and the heights of its two texts.
    QRect textColumn(int width) const;
    int textHeight(int width) const;

    SetupGoal goal_;
    QString title_;
    QString detail_;
};

class GoalPicker : public QWidget {
    Q_OBJECT
public:
    explicit GoalPicker(AppModel& model, QWidget* parent = nullptr);

    const std::set<SetupGoal>& picked() const { return picked_; }
    void toggle(SetupGoal goal);
    GoalCard* card(SetupGoal goal) const;
    SquareButton* continueButton() const { return continue_; }
    SquareButton* skipButton() const { return skip_; }

private:
    void showPicked();

    AppModel& model_;
    std::set<SetupGoal> picked_;
    SetupTitle* title_ = nullptr;
    SquareButton* continue_ = nullptr;
    SquareButton* skip_ = nullptr;
};

}  // namespace vorlane
