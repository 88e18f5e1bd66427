#pragma once
// The settings page: the header with the version and its actions, then four sections: updates
// (a card the updater hands in), general settings, the Vorlane service (its state, installing it
// again, pausing) and uninstalling. Every control writes its setting or calls the model at once.
#include <QPointer>
#include <QWidget>

#include "app/ui/settings/SettingsTools.h"

class QLabel;
class QVBoxLayout;

namespace vorlane {

class AppModel;
class Card;
class SquareToggle;

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    SettingsPage(AppModel& model, SettingsTools tools, QWidget* parent = nullptr);

    // The service's status line as the page shows it: running, else the engine's own label.
    static std::string statusText(AppModel& model);

public slots:
    // Puts the updater's card in the "Updates" section (until then a line says there is none).
    void setUpdatesCard(QWidget* card);

signals:
    void feedbackRequested();
    void whatsNewRequested();
    void uninstallRequested();

private:
    QWidget* makeGeneral();
    QWidget* makeService();
    void refreshService();
    SquareToggle* modelToggle(bool on, std::function<void(bool)> change);

    AppModel& model_;
    SettingsTools tools_;
    QVBoxLayout* updates_ = nullptr;
    QWidget* headerActions_ = nullptr;
    QPointer<QWidget> updatesPlaceholder_;
    Card* serviceCard_ = nullptr;
    QPointer<QWidget> serviceRowsBox_;
    QVBoxLayout* serviceRows_ = nullptr;
};

}  // namespace vorlane
