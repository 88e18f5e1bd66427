#pragma once
// The setup's fourth stage, shown when one-country picks need a proxy. The partner sellers'
// buying content is still to come: in its place the stage explains what a fixed proxy is for,
// watches the clipboard (every 1.5 s while the app is active) for a proxy line the user copies
// and offers it, and lists the proxies the profile holds. Next works with or without a proxy.
#include <QWidget>

class QTimer;
class QVBoxLayout;

namespace vorlane {

class AppModel;
class SetupNav;

class ProxyScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWatchMilliseconds = 1500;

    explicit ProxyScreen(AppModel& model, QWidget* parent = nullptr);
    SetupNav* nav() const { return nav_; }
    void refresh();
    // One tick of the clipboard watch.
    void watch();

private:
    void scheduleRefresh();

    AppModel& model_;
    QVBoxLayout* offer_ = nullptr;
    QVBoxLayout* proxies_ = nullptr;
    QTimer* timer_ = nullptr;
    SetupNav* nav_ = nullptr;
    bool pending_ = false;
};

}  // namespace vorlane
