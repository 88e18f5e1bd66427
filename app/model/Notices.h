#pragma once
// The transient line for the user: shown at once and cleared after five seconds; a newer line
// replaces the one shown and starts its own five seconds.
#include <optional>
#include <string>

#include <QObject>

#include "app/model/Published.h"
#include "app/services/Scheduler.h"

namespace vorlane {

class Notices final : public QObject {
    Q_OBJECT
public:
    static constexpr double kLifetime = 5.0;

    explicit Notices(Scheduler& scheduler, QObject* parent = nullptr);
    ~Notices() override;

    // The line shown, if any.
    Published<Notices, std::optional<std::string>> notice{this, &Notices::changed};

    void show(const std::string& text);

signals:
    void changed();

private:
    Scheduler& scheduler_;
    std::optional<Scheduler::TimerID> clearing_;
};

}  // namespace vorlane
