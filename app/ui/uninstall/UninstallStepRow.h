#pragma once
// One step of the guided uninstall: a square marker (the step's number, or a checkmark on lime
// once done), the title over its detail, and the step's control at the trailing edge — a
// "Remove" button, a spinner while the step runs, or nothing once done.
#include <string>

#include <QWidget>

class QLabel;
class QStackedWidget;

namespace vorlane {

class SquareButton;
class SymbolMark;

class UninstallStepRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMarkerSize = 26;
    enum class State { waiting, running, done };

    UninstallStepRow(int number, const std::string& title, const std::string& detail, QWidget* parent = nullptr);

    void setState(State state);
    State state() const { return state_; }
    SquareButton* removeButton() const { return remove_; }

signals:
    void removeClicked();

private:
    State state_ = State::waiting;
    QWidget* marker_ = nullptr;
    QLabel* number_ = nullptr;
    SymbolMark* check_ = nullptr;
    SquareButton* remove_ = nullptr;
    SquareButton* spinner_ = nullptr;
};

}  // namespace vorlane
