#pragma once
// The floating status pill. It comes with the main window's subsystem; until then it shows
// nothing.
#include <QObject>

#include "app/model/AppModel.h"

namespace vorlane {

class PillController final : public QObject {
    Q_OBJECT
public:
    explicit PillController(AppModel& model, QObject* parent = nullptr) : QObject(parent), model_(model) {}
    AppModel& model() const { return model_; }

private:
    AppModel& model_;
};

}  // namespace vorlane
