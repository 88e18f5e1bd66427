#pragma once
// The sheet that lists the app's releases, newest first, with their dates and texts in the
// interface language, marks the running build and newer ones, and links to the change log. It
// downloads the notes once each time it is shown; an answer that comes after the sheet closed
// changes nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QLocale>

#include "app/model/feedback/ReleaseNote.h"
#include "app/model/feedback/WebService.h"
#include "app/services/DesktopServices.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace vorlane {

class AppModel;
struct BuildInfo;

class WhatsNewSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 560;
    static constexpr int kMinimumContent = 240;
    static constexpr int kMaximumContent = 420;

    enum class State { loading, notes, noReleases, failed };
    enum class Mark { none, thisVersion, newer };

    WhatsNewSheet(AppHttpClient& http, WebService service, UrlOpener& urls, std::int64_t currentBuild,
                  QWidget* parent = nullptr);

    // Starts the download now; otherwise the sheet's first showing starts it. Once per sheet.
    void load();

    State state() const { return state_; }
    const std::vector<ReleaseNote>& notes() const { return notes_; }
    QScrollArea* list() const { return list_; }

    // "1.4 (57)"; " (57)" without a version.
    static std::string heading(const ReleaseNote& note);
    static Mark mark(std::int64_t build, std::int64_t current);
    // Day, full month name and year as the locale arranges them ("4 March 2025", "4. März 2025").
    static std::string dateText(const QDateTime& date, const QLocale& locale);
    // The language the notes are chosen in: the locale's language, with the script for Chinese
    // ("de", "zh-Hans").
    static std::string noteLanguage(const QLocale& locale);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

public slots:
    void done(int result) override;

private:
    void showNotes(std::optional<std::vector<ReleaseNote>> notes);
    void showState();
    QWidget* entry(const ReleaseNote& note) const;

    AppHttpClient& http_;
    WebService service_;
    UrlOpener& urls_;
    std::int64_t currentBuild_;
    State state_ = State::loading;
    std::vector<ReleaseNote> notes_;
    bool loadStarted_ = false;
    bool closed_ = false;

    QWidget* loadingRow_ = nullptr;
    QLabel* message_ = nullptr;
    QScrollArea* list_ = nullptr;
    QWidget* content_ = nullptr;
};

// Opens the sheet over `over`, window-modal, deleted when it closes.
WhatsNewSheet* presentWhatsNewSheet(QWidget* over, AppModel& model);
WhatsNewSheet* presentWhatsNewSheet(QWidget* over, AppModel& model, const BuildInfo& build);

}  // namespace vorlane
