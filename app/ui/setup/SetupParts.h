#pragma once
// What the setup wizard's stages share: the stage title with its step counter ("2/4"), and the
// Back / Next bar at the foot of every stage after the goals.
#include <optional>
#include <string>

#include <QWidget>

class QLabel;

namespace vorlane {

class AppModel;
class SquareButton;

class SetupTitle : public QWidget {
    Q_OBJECT
public:
    // `total`: the number of steps to print; absent: the model's step count.
    SetupTitle(AppModel& model, const std::string& title, std::optional<int> total = std::nullopt,
               QWidget* parent = nullptr);

    void setTotal(std::optional<int> total);
    // The counter as shown ("2/4"); empty on a stage without a step number.
    QString counter() const;
    // Reads the model again.
    void refresh();

private:
    AppModel& model_;
    std::optional<int> total_;
    QLabel* counter_ = nullptr;
};

class SetupNav : public QWidget {
    Q_OBJECT
public:
    SetupNav(AppModel& model, const std::string& nextTitle, QWidget* parent = nullptr);

    SquareButton* back() const { return back_; }
    // The default button of the stage: Return presses it.
    SquareButton* next() const { return next_; }

private:
    SquareButton* back_ = nullptr;
    SquareButton* next_ = nullptr;
};

}  // namespace vorlane
