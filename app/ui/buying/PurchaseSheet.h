#pragma once
// The sheet in which the user buys a proxy from one seller without leaving the app: a toolbar
// (back, forward, reload, the address with its lock, "Open in browser", "Done"), the three-step
// guide, the seller's page, and while the sheet is open a watch on the clipboard (every second,
// whether or not the app is active) that offers a copied proxy line at the bottom. The page
// opens on the seller's address once per sheet. Escape closes it like "Done"; whoever opened it
// clears the purchase when it finishes.
#include <QDialog>
#include <QUrl>

#include "app/ui/buying/WebPageView.h"

class QTimer;
class QVBoxLayout;

namespace vorlane {

class AppModel;
class PurchaseGuide;
class SquareButton;

// The address field: the lock (closed while the page counts as secure, open in red otherwise)
// and the host, on a light tint; the whole address as its tooltip.
class AddressField : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 28;

    explicit AddressField(QWidget* parent = nullptr);
    void present(const QString& host, bool secure, const QUrl& whole);
    QString host() const { return host_; }
    const char* lockSymbol() const { return secure_ ? "lock.fill" : "lock.open"; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString host_;
    bool secure_ = true;
};

class PurchaseSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWatchMilliseconds = 1000;
    static constexpr int kMinimumWidth = 960;
    static constexpr int kMinimumHeight = 680;
    static constexpr int kIdealWidth = 1100;
    static constexpr int kIdealHeight = 780;

    // `pages` makes the seller's page; when it is empty, a stand-in shows the address with a
    // button to the browser.
    PurchaseSheet(AppModel& model, QUrl partnerUrl, const WebPageFactory& pages, QWidget* parent = nullptr);

    WebPageView* page() const { return page_; }
    PurchaseGuide* guide() const { return guide_; }
    AddressField* address() const { return address_; }
    SquareButton* backButton() const { return back_; }
    SquareButton* forwardButton() const { return forward_; }
    SquareButton* reloadButton() const { return reload_; }
    SquareButton* openButton() const { return open_; }
    SquareButton* doneButton() const { return done_; }
    // The symbol the reload button shows now.
    const char* reloadSymbol() const;
    // The offer at the bottom, while there is one.
    QWidget* banner() const { return banner_; }

    // One tick of the clipboard watch.
    void watch();
    // Opens the page's address in the browser (see browserAddress).
    void openInBrowser();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void syncToolbar();
    void showOffer();

    AppModel& model_;
    QUrl partnerUrl_;
    WebPageView* page_ = nullptr;
    PurchaseGuide* guide_ = nullptr;
    AddressField* address_ = nullptr;
    SquareButton* back_ = nullptr;
    SquareButton* forward_ = nullptr;
    SquareButton* reload_ = nullptr;
    SquareButton* open_ = nullptr;
    SquareButton* done_ = nullptr;
    QVBoxLayout* offer_ = nullptr;
    QWidget* banner_ = nullptr;
    QTimer* watch_ = nullptr;
    bool loadAsked_ = false;
};

}  // namespace vorlane
