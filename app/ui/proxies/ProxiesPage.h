#pragma once
// The proxies page: the header that counts the proxies, working and not responding, with "Add"
// and "Buy a proxy"; the empty card while there are none, else the column titles over the list;
// beside it the panel of the selected proxy. "Buy a proxy" replaces the page with the buying
// view until "Back". The page presents the add sheet, and the edit sheet while the model names a
// proxy being edited. Coming on screen with nothing selected selects the first proxy.
#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "engine/model/ServiceInfo.h"

namespace vorlane {

class AddProxySheet;
class AppModel;
class EditProxySheet;
class PageHeader;
class ProxyBuyContent;
class ProxyListView;
class ProxyPanel;

class ProxiesPage : public QWidget {
    Q_OBJECT
public:
    explicit ProxiesPage(AppModel& model, QWidget* parent = nullptr);

    // Reads the model now (its changes are otherwise taken in once the event loop runs).
    void refresh();
    void openAddSheet();

    PageHeader* header() const { return header_; }
    ProxyListView* list() const { return list_; }
    QWidget* columnTitles() const { return titles_; }
    QWidget* emptyCard() const { return empty_; }
    ProxyPanel* panel() const { return panel_; }
    QWidget* buyingView() const { return buying_; }
    ProxyBuyContent* buyContent() const { return buyContent_; }
    AddProxySheet* addSheet() const;
    EditProxySheet* editSheet() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRefresh();
    void showPanel();
    void presentEditSheet();
    QWidget* makeEmptyCard();
    QWidget* makeBuyingView();
    std::optional<std::vector<ServiceInfo>> waitingServices() const;

    AppModel& model_;
    QWidget* main_ = nullptr;
    PageHeader* header_ = nullptr;
    QWidget* titles_ = nullptr;
    QWidget* empty_ = nullptr;
    ProxyListView* list_ = nullptr;
    QWidget* divider_ = nullptr;
    ProxyPanel* panel_ = nullptr;
    QWidget* buying_ = nullptr;
    ProxyBuyContent* buyContent_ = nullptr;
    QPointer<AddProxySheet> adding_;
    QPointer<EditProxySheet> editing_;
    bool waitingForPasswords_ = false;  // an edit sheet waits for the passwords read at start
    bool pending_ = false;
};

}  // namespace vorlane
