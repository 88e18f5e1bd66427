#include "app/ui/detail/ChoiceLists.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/detail/ProxyName.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/LinkButton.h"
#include "app/ui/kit/ModeLabels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/PlainButton.h"
#include "app/ui/kit/RouteLabel.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/ToneColor.h"

namespace vorlane {
namespace {

// The 16 px square of a route row: a 2 px border in the mode's colour with a filled 8 px square
// inside when current, a 1 px primary 30% border otherwise.
class RouteIndicator : public QWidget {
public:
    RouteIndicator(bool current, PaletteColor colour) : current_(current), colour_(colour) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRectF box = rect();
        if (current_) {
            painter.setPen(QPen(colour_(), 2));
            painter.drawRect(box.adjusted(1, 1, -1, -1));
            painter.fillRect(QRectF(4, 4, 8, 8), colour_);
        } else {
            painter.setPen(QPen(Palette::primary(0.3)(), 1));
            painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }

private:
    bool current_;
    PaletteColor colour_;
};

QWidget* routeRow(AppMode mode, bool current, const std::function<void(AppMode)>& pick) {
    auto* button = new PlainButton;
    button->setObjectName(QString::fromUtf8(rawValue(mode).data(), static_cast<int>(rawValue(mode).size())));
    button->row()->setContentsMargins(12, 7, 12, 7);
    button->row()->setSpacing(10);
    button->row()->addWidget(new RouteIndicator(current, modeColor(mode)));
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    column->addWidget(makeLabel(ModeLabels::title(mode), Fonts::text(12, current ? QFont::DemiBold : QFont::Normal),
                                Palette::primary()));
    column->addWidget(makeLabel(ModeLabels::detail(mode), Fonts::text(11), Palette::secondary(), true));
    button->row()->addLayout(column, 1);
    if (current) button->setFill(Palette::primary(0.05));
    QObject::connect(button, &QAbstractButton::clicked, button, [pick, mode] { pick(mode); });
    return button;
}

// A square filled with a colour.
class Swatch : public QWidget {
public:
    Swatch(PaletteColor colour, int edge) : colour_(colour) { setFixedSize(edge, edge); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }

private:
    PaletteColor colour_;
};

}  // namespace

RouteChoiceList::RouteChoiceList(std::optional<AppMode> mode, std::function<void(AppMode)> pick, QWidget* parent)
    : Card(parent) {
    bool first = true;
    for (AppMode row : kRouteChoiceOrder) {
        if (!first) body()->addWidget(new RowDivider);
        first = false;
        body()->addWidget(routeRow(row, mode && *mode == row, pick));
    }
}

RouteChoiceList* routeChoices(AppModel& model, const Uuid& id, AppMode mode) {
    return new RouteChoiceList(mode, [&model, id](AppMode picked) { model.edits().setMode(picked, id); });
}

ProxyChoiceList::ProxyChoiceList(AppModel& model, std::optional<Uuid> selected, std::optional<Uuid> check,
                                 std::function<void(const Uuid&)> pick, QWidget* parent)
    : Card(parent) {
    for (const auto& proxy : model.profile().proxies) {
        const bool chosen = selected && *selected == proxy.id;
        auto* button = new PlainButton;
        button->setObjectName(QString::fromStdString(proxy.id.text()));
        button->setFixedHeight(34);
        button->row()->setContentsMargins(10, 0, 10, 0);
        button->row()->setSpacing(9);
        button->row()->addWidget(new Swatch(chosen ? Palette::accent() : Palette::primary(0.15), 9));
        button->row()->addWidget(proxyName(model, proxy, Fonts::text(12, chosen ? QFont::DemiBold : QFont::Normal)), 1);
        button->row()->addSpacing(6);
        button->row()->addWidget(new ProxyHealthText(model.proxies().health(proxy.id)));
        if (chosen) button->setFill(Palette::primary(0.06));
        const Uuid id = proxy.id;
        connect(button, &QAbstractButton::clicked, button, [pick, id] { pick(id); });
        body()->addWidget(button);
        body()->addWidget(new RowDivider(28));
    }
    auto* footer = new QWidget;
    footer->setFixedHeight(32);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(10, 0, 10, 0);
    auto* setUp = new LinkButton(localized("Set up proxies…"), 11);
    setUp->setObjectName("setUpProxies");
    connect(setUp, &QAbstractButton::clicked, setUp, [&model, selected] { model.edits().openProxies(selected); });
    row->addWidget(setUp);
    row->addStretch(1);
    if (check) {
        auto* checkButton = new SquareButton(localized("Check"), {false, false, false, true});
        checkButton->setObjectName("check");
        checkButton->setSymbol("arrow.clockwise");
        checkButton->setFont(Fonts::text(11, QFont::Medium));
        checkButton->setFixedHeight(24);
        const Uuid proxyID = *check;
        connect(checkButton, &QAbstractButton::clicked, checkButton, [&model, proxyID] { model.proxies().checkProxy(proxyID); });
        row->addWidget(checkButton);
    }
    body()->addWidget(footer);
}

ProxyChoiceList* proxyChoices(AppModel& model, const Uuid& id, const std::optional<Uuid>& proxyID) {
    return new ProxyChoiceList(model, proxyID, proxyID,
                               [&model, id](const Uuid& picked) { model.edits().setProxy(picked, id); });
}

}  // namespace vorlane
