#include "app/ui/hub/Onboarding.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/hub/EngineBanner.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/Symbol.h"
#include "app/ui/kit/ToneColor.h"

namespace vorlane {
namespace {

constexpr int kBadge = 28;
constexpr int kHeadlineWidth = 480;
constexpr int kStepsWidth = 520;
constexpr int kDetailLines = 2;

// The round badge: a check mark on the proxy colour when done, else the step's number.
class StepBadge : public QWidget {
public:
    StepBadge(int number, bool done, QWidget* parent) : QWidget(parent), number_(number), done_(done) {
        setFixedSize(kBadge, kBadge);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(done_ ? toneColor(Tone::proxy) : Palette::primary(0.08)));
        painter.drawEllipse(QRectF(rect()));
        if (done_) {
            Symbol::paint(painter, rect(), "checkmark", 14, Qt::white);
            return;
        }
        painter.setFont(Fonts::text(13, QFont::DemiBold));
        painter.setPen(Palette::secondary());
        painter.drawText(rect(), Qt::AlignCenter, QString::number(number_));
    }

private:
    int number_;
    bool done_;
};

}  // namespace

std::vector<OnboardingStep> onboardingSteps(const AppModel& model) {
    const auto& availability = model.availability();
    const bool running = availability.isRunning();
    OnboardingStep engine{1, localized("Allow the Vorlane service"),
                          running ? localized("Running") : model.protection().engineLabel(), running, std::nullopt,
                          OnboardingStep::Action::none};
    if (availability.kind() == EngineAvailability::Kind::needsApproval) {
        engine.button = localized("Ask for the password again");
        engine.action = OnboardingStep::Action::approve;
    }
    const auto& proxies = model.profile().proxies;
    std::string names;
    for (const auto& proxy : proxies) names += (names.empty() ? "" : ", ") + proxy.name;
    OnboardingStep proxy{2, localized("Add a proxy"),
                         proxies.empty() ? localized("Paste a line from your provider, e.g. host:port:login:password")
                                         : names,
                         !proxies.empty(), proxies.empty() ? localized("Add") : localized("Edit"),
                         OnboardingStep::Action::openProxies};
    OnboardingStep apps{3, localized("Choose apps"), localized("Or drag a program or its desktop entry into this window"), false,
                        localized("Choose"), OnboardingStep::Action::chooseApps};
    return {engine, proxy, apps};
}

Onboarding::Onboarding(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("onboarding");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    column->addStretch(1);
    auto* headline = makeLabel(localized("Pin your apps to one country"), Fonts::text(22, QFont::DemiBold),
                               Palette::primary());
    headline->setAlignment(Qt::AlignCenter);
    column->addWidget(headline, 0, Qt::AlignHCenter);
    auto* lead = makeLabel(
        localized("Your exchange, AI tools and messengers see the same IP wherever you are, whatever VPN you’re on"),
        Fonts::text(13), Palette::secondary(), true);
    lead->setAlignment(Qt::AlignCenter);
    lead->setFixedWidth(kHeadlineWidth);
    lead->setFixedHeight(lead->heightForWidth(kHeadlineWidth));  // never cut
    column->addWidget(lead, 0, Qt::AlignHCenter);
    stepsBox_ = new QWidget(this);
    stepsBox_->setFixedWidth(kStepsWidth);
    auto* steps = new QVBoxLayout(stepsBox_);
    steps->setContentsMargins(0, 0, 0, 0);
    steps->setSpacing(10);
    column->addWidget(stepsBox_, 0, Qt::AlignHCenter);
    // The guided way: the setup wizard, from its goals.
    auto* guided = new SquareButton(localized("Show first steps"), {.borderless = true}, this);
    guided->setObjectName("showFirstSteps");
    guided->setSymbol("list.number");
    connect(guided, &QAbstractButton::clicked, this, [this] { model_.setup().restartSetup(); });
    column->addWidget(guided, 0, Qt::AlignHCenter);
    column->addStretch(1);
    steps_ = onboardingSteps(model_);
    build();
}

void Onboarding::refresh() {
    auto steps = onboardingSteps(model_);
    if (steps == steps_) return;
    steps_ = std::move(steps);
    build();
}

void Onboarding::build() {
    auto* layout = stepsBox_->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();  // rebuilt only from a deferred refresh, never inside its own click
        delete item;
    }
    for (const auto& step : steps_) layout->addWidget(card(step));
}

QWidget* Onboarding::card(const OnboardingStep& step) {
    auto* card = new Card(stepsBox_);
    card->setObjectName(QString("step%1").arg(step.number));
    auto* inner = new QWidget(card);
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    row->addWidget(new StepBadge(step.number, step.done, inner), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(makeLabel(step.title, Fonts::text(14, QFont::DemiBold), Palette::primary()));
    auto* detail = makeLabel(step.detail, Fonts::text(12), Palette::secondary(), true);
    detail->setObjectName("detail");
    detail->setMaximumHeight(kDetailLines * QFontMetrics(Fonts::text(12)).lineSpacing());
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    if (step.button) {
        auto* button = new SquareButton(*step.button, {.prominent = step.action == OnboardingStep::Action::chooseApps},
                                        inner);
        button->setObjectName("stepButton");
        const auto action = step.action;
        connect(button, &QAbstractButton::clicked, this, [this, action] {
            switch (action) {
                case OnboardingStep::Action::approve: askForEngineApproval(model_); break;
                case OnboardingStep::Action::openProxies: model_.edits().openProxies(std::nullopt); break;
                case OnboardingStep::Action::chooseApps: model_.showAppPicker.set(true); break;
                case OnboardingStep::Action::none: break;
            }
        });
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    card->body()->addWidget(inner);
    return card;
}

}  // namespace vorlane
