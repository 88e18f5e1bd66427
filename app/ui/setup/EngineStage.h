#pragma once
// The setup's second stage: why the app needs its engine service, that it collects nothing, and
// the engine's state followed live: while the service is not running, what to do to allow it
// (with a button that asks for the administrator's password again, and "Try again" after a
// failure; where no password is asked, as where the app or the command that started it runs
// the service, "Try again" alone); once it runs, a short confirmation. Next works whatever the
// state.
#include <QWidget>

class QVBoxLayout;

namespace vorlane {

class AppModel;
class SetupNav;

class EngineScreen : public QWidget {
    Q_OBJECT
public:
    explicit EngineScreen(AppModel& model, QWidget* parent = nullptr);
    SetupNav* nav() const { return nav_; }
    // Reads the engine's state again (done on the next turn after it changes).
    void refresh();

private:
    AppModel& model_;
    bool installed_ = true;  // the installed service, put in place with an administrator's password
    QWidget* status_ = nullptr;
    QVBoxLayout* statusColumn_ = nullptr;
    SetupNav* nav_ = nullptr;
    bool pending_ = false;
    int shownKind_ = -1;
    std::string shownLabel_;
};

}  // namespace vorlane
