#pragma once
// The pages of the main window, one factory per section. Sections whose page is not built yet
// show a placeholder; a page is plugged in by giving its section a factory.
#include <functional>
#include <map>

#include <QWidget>

#include "app/model/ModelTypes.h"
#include "app/ui/buying/WebPageView.h"
#include "app/ui/feedback/FeedbackSheet.h"
#include "app/ui/whatsnew/WhatsNewSheet.h"

namespace vorlane {

class AppModel;

using PageFactory = std::function<QWidget*(AppModel& model, QWidget* parent)>;

class HubPages {
public:
    // The overview, proxies, journal and setup pages, and placeholders for the rest.
    static HubPages standard();

    void set(HubSection section, PageFactory factory) { factories_[section] = std::move(factory); }
    QWidget* make(HubSection section, AppModel& model, QWidget* parent) const;

    // What shows a seller's page in the purchase sheet; empty: the sheet's stand-in.
    void setWebPages(WebPageFactory factory) { webPages_ = std::move(factory); }
    const WebPageFactory& webPages() const { return webPages_; }

private:
    std::map<HubSection, PageFactory> factories_;
    WebPageFactory webPages_;
};

// Opens the feedback form and the release notes over `page` when it asks for them (the settings
// and About pages); returns the page.
template <typename Page>
Page* withReleaseSheets(Page* page, AppModel& model) {
    QObject::connect(page, &Page::feedbackRequested, page, [page, &model] { presentFeedbackSheet(page, model); });
    QObject::connect(page, &Page::whatsNewRequested, page, [page, &model] { presentWhatsNewSheet(page, model); });
    return page;
}

// A page that is still to come: its title and one line saying so.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(HubSection section, QWidget* parent = nullptr);
    HubSection section() const { return section_; }

private:
    HubSection section_;
};

}  // namespace vorlane
