#include "app/ui/settings/SettingsPage.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/model/VersionText.h"
#include "app/services/Texts.h"
#include "app/ui/detail/DetailSection.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/PageScroll.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/Rows.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SquareToggle.h"
#include "app/ui/kit/TextViews.h"
#include "app/ui/settings/GeneralPickers.h"
#include "app/ui/settings/HeaderActions.h"

namespace vorlane {
namespace {

// The 8 px square before the service's state: accent while it serves, amber otherwise.
class StatusDot : public QWidget {
public:
    explicit StatusDot(bool running) : running_(running) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), running_ ? Palette::accent()() : Palette::amber()());
    }

private:
    bool running_;
};

QScrollArea* makeScroll(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    makePageScroll(*scroll);
    return scroll;
}

}  // namespace

SettingsPage::SettingsPage(AppModel& model, SettingsTools tools, QWidget* parent)
    : QWidget(parent), model_(model), tools_(std::move(tools)) {
    setObjectName("settingsPage");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* actions = makeHeaderActions([this] { emit feedbackRequested(); }, [this] { emit whatsNewRequested(); });
    headerActions_ = actions;
    column->addWidget(new PageHeader(localized("Settings"), localized("Version %@", {versionText(tools_.build)}), actions));

    auto* scroll = makeScroll(this);
    auto* content = new QWidget;
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(20, 0, 20, 24);
    sections->setSpacing(22);

    auto* updates = new QWidget;
    updates_ = new QVBoxLayout(updates);
    updates_->setContentsMargins(0, 0, 0, 0);
    auto* none = makeLabel(localized("Updates are not available in this build"), Fonts::text(12), Palette::secondary(), true);
    none->setObjectName("noUpdates");
    updatesPlaceholder_ = none;
    updates_->addWidget(none);
    sections->addWidget(new DetailSection(localized("Updates"), updates));
    sections->addWidget(new DetailSection(localized("General"), makeGeneral()));
    sections->addWidget(new DetailSection(localized("Vorlane service"), makeService()));

    auto* uninstallCard = new Card;
    auto* uninstall = new SquareButton(localized("Uninstall…"));
    uninstall->setObjectName("uninstall");
    uninstall->setLabelColour(Palette::red());
    connect(uninstall, &QAbstractButton::clicked, this, [this] {
        model_.showUninstall.set(true);
        emit uninstallRequested();
    });
    uninstallCard->body()->addWidget(new CardRow(
        localized("Uninstall Vorlane"),
        localized("To uninstall Vorlane completely, first remove the settings, proxies and the Vorlane "
                  "service. Only after that delete the app from this computer."),
        std::nullopt, uninstall));
    sections->addWidget(new DetailSection(localized("Uninstall"), uninstallCard));
    sections->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    connect(&model_, &AppModel::availabilityChanged, this, &SettingsPage::refreshService);
}

void SettingsPage::setUpdatesCard(QWidget* card) {
    if (!card) return;
    delete updatesPlaceholder_;
    updates_->addWidget(card);
    // The card comes after the page was made, which put its controls at the end of the Tab
    // order: they go where the card stands, after the header's actions and before General.
    const auto takesTab = [](const QWidget* widget) { return (widget->focusPolicy() & Qt::TabFocus) != 0; };
    QWidget* before = nullptr;
    for (QWidget* action : headerActions_->findChildren<QWidget*>()) {
        if (takesTab(action)) before = action;
    }
    if (!before) return;
    for (QWidget* control : card->findChildren<QWidget*>()) {
        if (!takesTab(control)) continue;
        QWidget::setTabOrder(before, control);
        before = control;
    }
}

SquareToggle* SettingsPage::modelToggle(bool on, std::function<void(bool)> change) {
    auto* toggle = new SquareToggle;
    toggle->setChecked(on);
    connect(toggle, &QAbstractButton::clicked, toggle, [change](bool value) { change(value); });
    return toggle;
}

QWidget* SettingsPage::makeGeneral() {
    auto* card = new Card;
    auto* body = card->body();
    bool first = true;
    const auto add = [&](const std::string& title, const std::optional<std::string>& detail, QWidget* control,
                         const char* name) {
        if (!first) body->addWidget(new RowDivider);
        first = false;
        control->setObjectName(name);
        body->addWidget(new CardRow(title, detail, std::nullopt, control));
    };
    if (tools_.language) add(localized("Language"), std::nullopt, new LanguagePicker(*tools_.language), "language");
    add(localized("Theme"), std::nullopt, new ThemePicker(model_.settings(), tools_.applyTheme), "theme");

    // Shows what the model says: a registration that fails sets the flag back, and so the switch.
    // Only where the service starts with the computer: elsewhere the app started at login would
    // find no daemon to talk to.
    if (model_.environment().serviceOutlivesApp) {
        auto* login = modelToggle(model_.launchAtLogin(), [this](bool on) { model_.engineControl().registerLoginItem(on); });
        connect(&model_, &AppModel::launchAtLoginChanged, login, [this, login] { login->setChecked(model_.launchAtLogin()); });
        connect(login, &QAbstractButton::clicked, login, [this, login] { login->setChecked(model_.launchAtLogin()); });
        add(localized("Open at login"), std::nullopt, login, "openAtLogin");
    }

    if (tools_.sounds) {
        add(localized("Sounds"),
            localized("When protection turns on, drops or comes back, when something needs attention, while a proxy is "
                      "checked and when you switch a route"),
            new SoundsToggle(*tools_.sounds), "sounds");
    }
    auto* pill = modelToggle(model_.showPill(), [this](bool on) { model_.showPill.set(on); });
    connect(&model_, &AppModel::showPillChanged, pill, [this, pill] { pill->setChecked(model_.showPill()); });
    add(localized("Show status pill above apps"), std::nullopt, pill, "showPill");
    add(localized("Status pill look"), std::nullopt, new PillStylePicker(model_.settings(), tools_.pillStyleChanged),
        "pillStyle");
    auto* relaunch = modelToggle(model_.autoRelaunch(), [this](bool on) { model_.autoRelaunch.set(on); });
    connect(&model_, &AppModel::autoRelaunchChanged, relaunch,
            [this, relaunch] { relaunch->setChecked(model_.autoRelaunch()); });
    add(localized("Relaunch apps opened outside Vorlane"),
        localized("So time zones and browser protection kick in even when you open an app from the app menu or a launcher"), relaunch,
        "autoRelaunch");
    auto* steps = new SquareButton(localized("Show first steps"));
    steps->setSymbol("list.number");
    connect(steps, &QAbstractButton::clicked, this, [this] { model_.setup().restartSetup(); });
    add(localized("First steps"), localized("The walk-through from the first launch: goals, apps and sites, a proxy"),
        steps, "showFirstSteps");
    return card;
}

std::string SettingsPage::statusText(AppModel& model) {
    return model.availability().isRunning() ? localized("Running") : model.protection().engineLabel();
}

QWidget* SettingsPage::makeService() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    serviceCard_ = new Card;
    column->addWidget(serviceCard_);
    column->addWidget(new Lead(
        model_.environment().serviceOutlivesApp
            ? localized("Vorlane keeps working when you close its window or quit it. After a restart of this "
                        "computer it turns on by itself.")
            : localized("Vorlane keeps working when you close its window. Quitting it stops it, and after a restart of "
                        "this computer it stays off until you start it again.")));
    refreshService();
    return box;
}

void SettingsPage::refreshService() {
    if (!serviceCard_) return;
    // The rows are made anew; the old ones may be running the click that changed the state, so
    // they leave the page now and go once control is back in the event loop.
    if (serviceRowsBox_) {
        serviceRowsBox_->hide();
        serviceRowsBox_->setParent(nullptr);
        serviceRowsBox_->deleteLater();
    }
    serviceRowsBox_ = new QWidget;
    serviceRows_ = new QVBoxLayout(serviceRowsBox_);
    serviceRows_->setContentsMargins(0, 0, 0, 0);
    serviceRows_->setSpacing(0);
    serviceCard_->body()->addWidget(serviceRowsBox_);
    const EngineAvailability availability = model_.availability();
    auto* status = new QWidget;
    status->setObjectName("serviceStatus");
    status->setMinimumHeight(52);
    auto* row = new QHBoxLayout(status);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(10);
    auto* dot = new StatusDot(availability.isRunning());
    dot->setObjectName(availability.isRunning() ? "runningDot" : "stoppedDot");
    row->addWidget(dot);
    // The engine's label may carry a system message: plain text, two lines at most.
    auto* text = makeLabel(statusText(model_), Fonts::text(13), Palette::primary(), true);
    text->setObjectName("serviceState");
    text->setMaximumHeight(2 * text->fontMetrics().lineSpacing() + 1);
    row->addWidget(text, 1);
    row->addSpacing(12);
    serviceRows_->addWidget(status);

    if (!availability.isRunning() && availability.kind() != EngineAvailability::Kind::paused &&
        !model_.protection().serviceRemoved()) {
        serviceRows_->addWidget(new RowDivider);
        // Only the installed service is put in place with an administrator's password; where the
        // app or the command that started it runs the service, it is only started again.
        const bool installed = model_.environment().serviceOutlivesApp;
        auto* again = new SquareButton(installed ? localized("Install again") : localized("Start again"));
        again->setObjectName("installAgain");
        connect(again, &QAbstractButton::clicked, this, [this] { model_.engineControl().reactivateEngine(); });
        serviceRows_->addWidget(new CardRow(
            localized("The Vorlane service isn’t working?"),
            installed ? localized("Vorlane installs its service again, asking for an administrator’s password, then starts it")
                      : localized("Vorlane starts its service again; nothing asks for a password"),
            std::nullopt, again));
    }
    serviceRows_->addWidget(new RowDivider);
    // A pause the user declines leaves the switch off: it shows the model, never the click.
    auto* pause = modelToggle(model_.isPaused(), [this](bool on) { model_.engineControl().setPaused(on); });
    pause->setObjectName("pause");
    connect(pause, &QAbstractButton::clicked, pause, [this, pause] { pause->setChecked(model_.isPaused()); });
    serviceRows_->addWidget(new CardRow(
        localized("Pause Vorlane"),
        localized("Turns Vorlane off: every app goes online as without it, through your VPN or directly. Proxies, time "
                  "zones and blocks don’t apply until you turn pause off"),
        std::nullopt, pause));
}

}  // namespace vorlane
