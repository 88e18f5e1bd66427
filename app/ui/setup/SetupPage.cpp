#include "app/ui/setup/SetupPage.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/setup/AppsStage.h"
#include "app/ui/setup/DoneStage.h"
#include "app/ui/setup/EngineStage.h"
#include "app/ui/setup/GoalsStage.h"
#include "app/ui/setup/ProxyStage.h"
#include "app/ui/setup/SetupParts.h"

namespace vorlane {

SetupPage::SetupPage(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("setupPage");
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    connect(&model_, &AppModel::setupStageChanged, this, [this] {
        if (pending_) return;
        pending_ = true;
        // The button that moved the stage sits in the view that goes: it goes on the next turn.
        QTimer::singleShot(0, this, [this] {
            if (pending_) showStage();
        });
    });
    // The installed apps are read afresh (the catalogues are fetched by the buying view).
    model_.installed().refresh();
    showStage();
}

void SetupPage::showStage() {
    pending_ = false;
    if (scroll_ && model_.setupStage() == shown_) return;
    shown_ = model_.setupStage();
    // A keyboard user who moved the stage stays in the page: the control that had the focus
    // goes with its stage, and the new stage's first control takes the focus over.
    QWidget* focused = QApplication::focusWidget();
    const bool focusInPage = scroll_ && focused && scroll_->isAncestorOf(focused);
    // A ring shows on the new control only when the keyboard had brought the focus there.
    const auto* button = qobject_cast<SquareButton*>(focused);
    const bool byKeyboard = !button || button->keyboardFocus();
    if (scroll_) {
        column_->removeWidget(scroll_);
        scroll_->hide();
        scroll_->setParent(nullptr);
        scroll_->deleteLater();
    }
    scroll_ = new QScrollArea;
    scroll_->setObjectName("setupScroll");
    // Tab goes to the controls inside, never to the area, which would hold the focus unseen.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setObjectName("setupContent");
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(28, 26, 28, 28);
    stack->setSpacing(20);
    switch (shown_) {
        case SetupStage::goals: stage_ = new GoalPicker(model_); break;
        case SetupStage::engine: stage_ = new EngineScreen(model_); break;
        case SetupStage::apps: stage_ = new AppsScreen(model_); break;
        case SetupStage::proxy: stage_ = new ProxyScreen(model_); break;
        case SetupStage::done: stage_ = new DoneScreen(model_); break;
    }
    stack->addWidget(stage_);
    stack->addStretch(1);
    scroll_->setWidget(content);
    // The scroll area fills what it holds with the platform's window colour: the page's own
    // background shows instead.
    content->setAutoFillBackground(false);
    column_->addWidget(scroll_, 1);
    scroll_->show();
    if (focusInPage) focusFirstControl(byKeyboard ? Qt::TabFocusReason : Qt::OtherFocusReason);
}

void SetupPage::focusFirstControl(Qt::FocusReason reason) {
    // The window's focus chain is the order Tab follows.
    for (QWidget* each = stage_->nextInFocusChain(); each && each != stage_; each = each->nextInFocusChain()) {
        if (!stage_->isAncestorOf(each) || !(each->focusPolicy() & Qt::TabFocus)) continue;
        if (!each->isVisibleTo(stage_) || !each->isEnabled()) continue;
        each->setFocus(reason);
        return;
    }
    setFocus(Qt::OtherFocusReason);
}

void SetupPage::keyPressEvent(QKeyEvent* event) {
    // Return that no control of the stage took (sheets are windows of their own: their keys
    // never come here).
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || event->modifiers() & ~Qt::KeypadModifier || !stage_) {
        QWidget::keyPressEvent(event);
        return;
    }
    // The goals stage binds no key; the others' forward button is the default one.
    auto* nav = stage_->findChild<SetupNav*>();
    if (nav && nav->next()->isEnabled() && nav->next()->isVisible()) nav->next()->click();
}

}  // namespace vorlane
