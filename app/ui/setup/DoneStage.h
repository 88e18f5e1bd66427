#pragma once
// The setup's last stage: "All set" with how many items are pinned, the warnings that still
// apply (the engine is not running, one-country apps have no proxy, the VPN's kill switch
// blocks the around-VPN route), the pinned apps that were already open with a Restart button
// each, and Finish. It follows the model: a warning goes as soon as its cause does.
#include <QWidget>

#include "app/model/SetupSummary.h"

class QLabel;
class QVBoxLayout;

namespace vorlane {

class AppModel;
class SetupNav;

class DoneScreen : public QWidget {
    Q_OBJECT
public:
    explicit DoneScreen(AppModel& model, QWidget* parent = nullptr);
    SetupNav* nav() const { return nav_; }
    const SetupSummary& summary() const { return summary_; }
    void refresh();

private:
    void scheduleRefresh();

    AppModel& model_;
    SetupSummary summary_;
    bool built_ = false;
    QLabel* pinned_ = nullptr;
    QVBoxLayout* warnings_ = nullptr;
    SetupNav* nav_ = nullptr;
    bool pending_ = false;
};

}  // namespace vorlane
