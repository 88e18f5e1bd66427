#include "app/web/WebEngineSetup.h"

#include <exception>

#include <QCoreApplication>
#include <QWebEngineProfile>

#include "app/model/ModelLog.h"
#include "app/services/AppFiles.h"
#include "app/web/EngineWebPage.h"

namespace vorlane {
namespace {

constexpr const char* kStorageName = "sellers";

}  // namespace

void prepareWebEngine() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); }

std::shared_ptr<QWebEngineProfile> makeSellerProfile(const std::string& folder) {
    // Cookies and sign-ins of the user's seller accounts: for the user alone.
    try {
        makePrivateFolders(folder);
    } catch (const std::exception& error) {
        ModelLog::notice(std::string("the web page store's folder could not be made: ") + error.what());
    }
    auto profile = std::make_shared<QWebEngineProfile>(QString::fromLatin1(kStorageName));
    const QString base = QString::fromStdString(folder);
    profile->setPersistentStoragePath(base + "/storage");
    profile->setCachePath(base + "/cache");
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    return profile;
}

WebPageFactory webEnginePages(std::shared_ptr<QWebEngineProfile> profile) {
    return [profile = std::move(profile)](UrlOpener& urls, QWidget* parent) -> WebPageView* {
        return new EngineWebPage(profile.get(), urls, parent);
    };
}

WebPageFactory webEnginePages(const std::string& folder) {
    auto profile = std::make_shared<std::shared_ptr<QWebEngineProfile>>();
    return [folder, profile](UrlOpener& urls, QWidget* parent) -> WebPageView* {
        if (!*profile) *profile = makeSellerProfile(folder);
        return new EngineWebPage(profile->get(), urls, parent);
    };
}

}  // namespace vorlane
