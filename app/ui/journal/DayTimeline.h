#pragma once
// The last 24 hours of one rule (app, site or group): a strip of 96 bars of 15 minutes, a time
// axis, and a summary naming the route and adding up the day's dropouts, unprotected time and
// updates. `shared` (sites and groups): updates count as unprotected time.
#include <string>
#include <vector>

#include <QColor>
#include <QWidget>

#include "engine/model/AppMode.h"
#include "engine/support/Uuid.h"

class QVBoxLayout;

namespace vorlane {

class AppModel;
class ActivityStrip;

class DayTimeline : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBars = 96;
    static constexpr int kMinutesPerBar = 15;
    static constexpr int kStripHeight = 44;

    struct SummaryLine {
        QColor colour;
        std::string text;
        friend bool operator==(const SummaryLine&, const SummaryLine&) = default;
    };
    // The summary at the model's present moment.
    static std::vector<SummaryLine> summary(AppModel& model, const Uuid& id, AppMode mode, bool shared);

    DayTimeline(AppModel& model, const Uuid& id, AppMode mode, bool shared, QWidget* parent = nullptr);

private:
    // Reads the bars and the summary again (after each status the model takes in).
    void refresh();

    AppModel& model_;
    Uuid id_;
    AppMode mode_;
    bool shared_;
    ActivityStrip* strip_ = nullptr;
    QVBoxLayout* summary_ = nullptr;
};

}  // namespace vorlane
