#pragma once
// The main window. Until its pages come, it shows the engine's state and the notice line.
#include <QLabel>
#include <QWidget>

#include "app/model/AppModel.h"

namespace vorlane {

class HubWindow final : public QWidget {
    Q_OBJECT
public:
    explicit HubWindow(QWidget* parent = nullptr);

    // Must be set before the first `showHub`.
    void setModel(AppModel* model);
    AppModel* model() const { return model_; }
    // Shows the window (made on first use), raised and active.
    void showHub();
    // Reads the model again (after a change, or of the interface language).
    void scheduleRefresh();

private:
    void refresh();

    AppModel* model_ = nullptr;
    QLabel* engine_ = nullptr;
    QLabel* notice_ = nullptr;
    bool refreshPending_ = false;
};

}  // namespace vorlane
