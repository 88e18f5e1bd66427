#include "app/web/GuardedPage.h"

#include <memory>

#include <QMessageBox>
#include <QPushButton>
#include <QWebEngineView>
#include <QWebEngineSettings>
#include <QWidget>

#include "app/model/ModelLog.h"
#include "app/services/DesktopServices.h"
#include "app/services/Texts.h"
#include "app/ui/buying/WebRules.h"

namespace vorlane {
namespace {

QWidget* dialogParent(const QWebEnginePage& page) {
    QWidget* view = QWebEngineView::forPage(&page);
    return view ? view->window() : nullptr;
}

// A message of the page as a box over its window: plain text, titled with the page's host.
QMessageBox* pageMessage(QWebEnginePage& page, const QUrl& origin, const QString& message) {
    auto* box = new QMessageBox(dialogParent(page));
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setWindowTitle(origin.host());
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setIcon(QMessageBox::NoIcon);
    return box;
}

}  // namespace

GuardedPage::GuardedPage(QWebEngineProfile* profile, UrlOpener& urls, OpenWindow openWindow, QObject* parent)
    : QWebEnginePage(profile, parent), urls_(urls), openWindow_(std::move(openWindow)) {
    // The engine asks this page before it hands a link of an unknown scheme anywhere, and only
    // for one the user started.
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowUnknownUrlSchemesFromUserInteraction);
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    // Sellers' dashboards copy the proxy line with a button: the page may write the clipboard
    // (which is how the line reaches the app's offer), never read it.
    settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
}

bool GuardedPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool) {
    switch (navigationAnswer(url, type == NavigationTypeLinkClicked)) {
    case NavigationAnswer::allow:
        return true;
    case NavigationAnswer::handOver:
        // The scheme only: the rest of the address may carry the user's details.
        ModelLog::notice("a seller's page handed a link to the system: scheme=" + url.scheme().toStdString());
        urls_.open(url.toString(QUrl::FullyEncoded).toStdString());
        return false;
    case NavigationAnswer::refuse:
        ModelLog::notice("a seller's page was kept from opening a link: scheme=" + url.scheme().toStdString());
        return false;
    }
    return false;
}

QWebEnginePage* GuardedPage::createWindow(WebWindowType) { return openWindow_ ? openWindow_() : nullptr; }

void GuardedPage::javaScriptAlert(const QUrl& securityOrigin, const QString& message) {
    std::unique_ptr<QMessageBox> box(pageMessage(*this, securityOrigin, message));
    box->addButton("OK", QMessageBox::AcceptRole);
    box->exec();
}

bool GuardedPage::javaScriptConfirm(const QUrl& securityOrigin, const QString& message) {
    std::unique_ptr<QMessageBox> box(pageMessage(*this, securityOrigin, message));
    QPushButton* ok = box->addButton("OK", QMessageBox::AcceptRole);
    box->addButton(QString::fromStdString(localized("Cancel")), QMessageBox::RejectRole);
    box->setDefaultButton(ok);
    box->exec();
    return box->clickedButton() == ok;
}

}  // namespace vorlane
