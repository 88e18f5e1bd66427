#pragma once
// Getting a fixed proxy address, shown by the setup's proxy stage and by the proxies page's
// buying view. Two modes: "I don't have a proxy" lists the services the user cares about with
// their country restrictions, the recommended countries, a filter by way of payment and the
// partner sellers that take it; "I have a proxy" offers Add and lists the proxies the profile
// holds. A proxy line copied to the clipboard is offered in either mode: the clipboard is looked
// at each time the block comes on screen and every 1.5 s while it is on screen and the app is
// active. Coming on screen, the block starts again in the buying mode with the way of paying of
// the interface language.
#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/model/buying/Partner.h"
#include "engine/model/ServiceInfo.h"

class QLabel;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace vorlane {

class AddProxySheet;
class AppModel;
class PartnerCard;
class ServiceChip;
class SquareButton;
class SquareMenu;
class SquareSegments;

class ProxyBuyContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWatchMilliseconds = 1500;

    // Without services, those of the user's one-country setup picks are shown.
    ProxyBuyContent(AppModel& model, std::optional<std::vector<ServiceInfo>> services, QWidget* parent = nullptr);

    // Replaces the services shown (the proxies page passes those still waiting for a proxy).
    void setServices(std::optional<std::vector<ServiceInfo>> services);
    // The services shown, as worked out now.
    std::vector<ServiceInfo> shownServices() const;

    bool hasProxy() const { return hasProxy_; }
    void setHasProxy(bool hasProxy);
    PaymentMethod method() const { return method_; }
    void setMethod(PaymentMethod method);

    SquareSegments* modeSwitch() const { return modes_; }
    SquareMenu* paymentMenu() const { return payment_; }
    QWidget* buyingView() const { return buying_; }
    QWidget* haveView() const { return have_; }
    std::vector<PartnerCard*> partnerCards() const;
    std::vector<ServiceChip*> chips() const;
    // The names of the recommended countries; absent when none is recommended.
    QLabel* countriesLabel() const { return countries_; }
    QWidget* banner() const;
    QWidget* proxyCard() const;
    SquareButton* addButton() const { return add_; }
    AddProxySheet* addSheet() const;
    // One tick of the clipboard watch.
    void watch();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuildBuying();
    void rebuildOffer();
    void rebuildProxies();
    void openAddSheet();
    template <class F>
    void later(bool& pending, F rebuild);

    AppModel& model_;
    std::optional<std::vector<ServiceInfo>> services_;
    bool hasProxy_ = false;
    PaymentMethod method_ = PaymentMethod::usd;

    SquareSegments* modes_ = nullptr;
    QVBoxLayout* offer_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* buying_ = nullptr;
    QVBoxLayout* buyingColumn_ = nullptr;
    QWidget* have_ = nullptr;
    QVBoxLayout* proxies_ = nullptr;
    SquareMenu* payment_ = nullptr;
    QLabel* countries_ = nullptr;
    SquareButton* add_ = nullptr;
    QPointer<AddProxySheet> adding_;
    QTimer* timer_ = nullptr;
    bool buyingPending_ = false;
    bool offerPending_ = false;
    bool proxiesPending_ = false;
};

}  // namespace vorlane
