#pragma once
// The panel of one proxy beside the list: its badge, name and kind line with "Check" and the
// actions menu; why there is nothing to show (it does not respond, the lookup was refused or
// failed, a check runs, none ran yet); the last exit report, dimmed under a note while it no
// longer describes the address the proxy answers from; and the apps and sites on the proxy. It
// keeps nothing of its own: it shows the model, and is built again only when what it shows
// changed (a status poll that changes nothing leaves it alone).
#include <optional>
#include <vector>

#include <QWidget>

#include "app/model/proxies/ProxyLines.h"
#include "app/ui/kit/PopupMenu.h"
#include "engine/model/RoutingProfile.h"
#include "engine/model/ServiceInfo.h"
#include "engine/protocol/ProxyHealth.h"

class QScrollArea;

namespace vorlane {

class AppModel;
class SquareButton;

// "Edit…", "Make default" (on any but the first proxy) and "Delete proxy".
std::vector<PopupMenu::Item> proxyMenuItems(AppModel& model, const Uuid& id);

class ProxyPanel : public QWidget {
    Q_OBJECT
public:
    ProxyPanel(AppModel& model, const Uuid& proxyID, QWidget* parent = nullptr);

    const Uuid& proxyID() const { return id_; }
    // Reads the model again; builds the content anew only when what it shows changed.
    void refresh();
    // How many times the content was built (tests and the benchmark look).
    int builds() const { return builds_; }

    const ProxyLines::Panel& state() const { return shown_.panel; }
    SquareButton* checkButton() const { return check_; }
    QWidget* menuButton() const { return menu_; }
    QWidget* content() const { return content_; }

private:
    // Everything the content is made from.
    struct Shown {
        ProxyProfile proxy;
        std::optional<ProxyHealth> health;
        ProxyLines::Panel panel;
        bool star = false;
        std::vector<AppRoute> apps;
        std::vector<SiteRule> sites;
        std::vector<ServiceInfo> services;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    std::optional<Shown> look() const;
    void build();

    AppModel& model_;
    Uuid id_;
    Shown shown_;
    bool built_ = false;
    int builds_ = 0;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    SquareButton* check_ = nullptr;
    QWidget* menu_ = nullptr;
};

}  // namespace vorlane
