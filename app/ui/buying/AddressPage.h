#pragma once
// The page the purchase sheet shows where no browser engine was given (tests, a build without
// one): the seller's address and a button that opens it in the user's browser. It never loads
// anything itself, so it counts as secure and has no history.
#include <QUrl>

#include "app/ui/buying/WebPageView.h"

class QLabel;

namespace vorlane {

class SquareButton;

class AddressPage final : public WebPageView {
    Q_OBJECT
public:
    AddressPage(UrlOpener& urls, QWidget* parent = nullptr);

    void load(const QUrl& url) override;
    QUrl url() const override { return QUrl(); }
    QString title() const override { return QString(); }
    bool loading() const override { return false; }
    bool secure() const override { return true; }
    bool canGoBack() const override { return false; }
    bool canGoForward() const override { return false; }
    void back() override {}
    void forward() override {}
    void reload() override {}

    SquareButton* openButton() const { return open_; }

private:
    UrlOpener& urls_;
    QUrl address_;
    QLabel* shown_ = nullptr;
    SquareButton* open_ = nullptr;
};

}  // namespace vorlane
