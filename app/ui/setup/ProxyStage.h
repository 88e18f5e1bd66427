#pragma once
// The setup's fourth stage, shown when one-country picks need a proxy: the proxy-buying content
// for the services of those picks (sellers, ways of paying, the clipboard offer and the proxies
// already added) between the stage's title and its Back / Next bar. Next works with or without
// a proxy.
#include <QWidget>

namespace vorlane {

class AppModel;
class ProxyBuyContent;
class SetupNav;

class ProxyScreen : public QWidget {
    Q_OBJECT
public:
    explicit ProxyScreen(AppModel& model, QWidget* parent = nullptr);
    SetupNav* nav() const { return nav_; }
    ProxyBuyContent* content() const { return content_; }
    // One tick of the clipboard watch.
    void watch();

private:
    AppModel& model_;
    ProxyBuyContent* content_ = nullptr;
    SetupNav* nav_ = nullptr;
};

}  // namespace vorlane
