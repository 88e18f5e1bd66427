#include "app/ui/settings/HeaderActions.h"

#include <QHBoxLayout>
#include <QWidget>

#include "app/services/Texts.h"
#include "app/ui/kit/AskButton.h"
#include "app/ui/kit/SquareButton.h"

namespace vorlane {

QWidget* makeHeaderActions(std::function<void()> feedback, std::function<void()> whatsNew) {
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (Support::isRussian()) {
        auto* ask = new AskButton(feedback);
        ask->setObjectName("ask");
        row->addWidget(ask);
    }
    auto* send = new SquareButton(localized("Send Feedback"));
    send->setObjectName("sendFeedback");
    send->setSymbol("paperplane");
    QObject::connect(send, &QAbstractButton::clicked, actions, [feedback] { feedback(); });
    row->addWidget(send);
    auto* news = new SquareButton(localized("What's New"));
    news->setObjectName("whatsNew");
    news->setSymbol("sparkles");
    QObject::connect(news, &QAbstractButton::clicked, actions, [whatsNew] { whatsNew(); });
    row->addWidget(news);
    return actions;
}

}  // namespace vorlane
