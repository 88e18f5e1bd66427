#include "app/ui/HubWindow.h"

#include <QAction>
#include <QTimer>
#include <QVBoxLayout>

#include "engine/model/Brand.h"

namespace vorlane {

HubWindow::HubWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QString::fromStdString(std::string(Brand::name)));
    auto* layout = new QVBoxLayout(this);
    engine_ = new QLabel(this);
    notice_ = new QLabel(this);
    for (QLabel* label : {engine_, notice_}) {
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
    }
    layout->addStretch();
    resize(480, 320);

    auto* settings = new QAction(this);
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, [this] {
        if (model_) model_->section.set(HubSection::settings);
        showHub();
    });
    addAction(settings);
}

void HubWindow::setModel(AppModel* model) {
    model_ = model;
    for (auto signal : {&AppModel::availabilityChanged, &AppModel::noticeChanged, &AppModel::profileChanged,
                        &AppModel::statusChanged}) {
        connect(model_, signal, this, &HubWindow::scheduleRefresh);
    }
    refresh();
}

void HubWindow::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshPending_ = false;
        refresh();
    });
}

void HubWindow::refresh() {
    if (!model_) return;
    engine_->setText(QString::fromStdString(model_->engineLabel()));
    notice_->setText(QString::fromStdString(model_->notice().value_or("")));
}

void HubWindow::showHub() {
    show();
    raise();
    activateWindow();
}

}  // namespace vorlane
