#pragma once
// The amber row shown while pinned apps are held during a replacement of the network extension:
// a spinner, why they are paused, and once the hold is more than 20 s old a button that resumes
// them without protection. It re-evaluates every second against the model's clock and takes no
// space while nothing is held.
#include <optional>

#include <QTimer>
#include <QWidget>

#include "engine/support/Date.h"

class QLabel;

namespace vorlane {

class AppModel;
class SquareButton;

class HeldBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr double kResumeAfter = 20;
    static constexpr int kTickMilliseconds = 1000;

    // Whether the resume button shows at `now` for a hold that began at `since` (none: long
    // ago). Strictly more than 20 s.
    static bool offersResume(std::optional<Date> since, Date now);

    explicit HeldBanner(AppModel& model, QWidget* parent = nullptr);

    SquareButton* resumeButton() const { return resume_; }
    QLabel* text() const { return text_; }
    // One evaluation, as the timer runs it.
    void evaluate();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppModel& model_;
    QLabel* text_ = nullptr;
    SquareButton* resume_ = nullptr;
    QTimer tick_;
};

}  // namespace vorlane
