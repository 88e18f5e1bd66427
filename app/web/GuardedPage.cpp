#include "app/web/GuardedPage.h"

#include <memory>

#include <QMessageBox>
#include <QPushButton>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>

#include "app/model/ModelLog.h"
#include "app/services/DesktopServices.h"
#include "app/services/Texts.h"
#include "app/ui/buying/WebRules.h"
#include "app/ui/kit/SheetWindow.h"

namespace vorlane {
namespace {

// The engine lets a page write the clipboard through the copy command only while a click or key
// press of the user is fresh, and refuses its asynchronous clipboard calls altogether. This
// routes the writing calls through that command, so that a seller's copy button works on the
// click and nothing else does (reading stays refused).
constexpr char kClipboardOnGesture[] = R"js((() => {
  const clipboard = navigator.clipboard;
  if (!clipboard) return;
  const copy = (put) => new Promise((resolve, reject) => {
    const fill = (event) => {
      put(event.clipboardData);
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    document.addEventListener('copy', fill, true);
    let copied = false;
    try { copied = document.execCommand('copy'); } finally { document.removeEventListener('copy', fill, true); }
    if (copied) resolve(); else reject(new DOMException('Write permission denied.', 'NotAllowedError'));
  });
  const define = (name, value) =>
    Object.defineProperty(clipboard, name, {value, configurable: false, writable: false});
  define('writeText', (text) => copy((data) => data.setData('text/plain', String(text))));
  define('write', async (items) => {
    const parts = [];
    for (const item of items) {
      for (const type of item.types) {
        if (type === 'text/plain' || type === 'text/html') parts.push([type, await (await item.getType(type)).text()]);
      }
    }
    return copy((data) => parts.forEach(([type, text]) => data.setData(type, text)));
  });
})();)js";

QWidget* dialogParent(const QWebEnginePage& page) {
    QWidget* view = QWebEngineView::forPage(&page);
    return view ? view->window() : nullptr;
}

// A message of the page as a box over its window: plain text, titled with the page's host.
QMessageBox* pageMessage(QWebEnginePage& page, const QUrl& origin, const QString& message) {
    auto* box = new QMessageBox(dialogParent(page));
    // A confirmation's window: a title and a close button, nothing to minimise or maximise.
    makeSheetWindow(*box);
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
    // Sellers' dashboards copy the proxy line with a button (which is how the line reaches the
    // app's offer): the page may write the clipboard only right after the user's click or key
    // press, which the engine checks, and never read it.
    settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    QWebEngineScript clipboard;
    clipboard.setName(QStringLiteral("clipboard-on-gesture"));
    clipboard.setSourceCode(QString::fromLatin1(kClipboardOnGesture));
    clipboard.setInjectionPoint(QWebEngineScript::DocumentCreation);
    clipboard.setWorldId(QWebEngineScript::MainWorld);
    clipboard.setRunsOnSubFrames(true);
    scripts().insert(clipboard);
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
