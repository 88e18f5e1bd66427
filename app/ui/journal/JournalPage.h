#pragma once
// The journal section of the main window: the whole journal of all apps or of one chosen app,
// newest first, grouped by day and paged 20 entries at a time, under a card with the last 24
// hours of every pinned app.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDate>
#include <QWidget>

#include "app/model/history/JournalEntry.h"
#include "app/ui/kit/PopupMenu.h"
#include "engine/support/Uuid.h"

class QScrollArea;
class QVBoxLayout;

namespace vorlane {

class AppModel;
class SquareMenu;

class JournalPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSize = 20;
    static constexpr int kStripBars = 96;
    static constexpr int kMinutesPerBar = 15;

    using DayGroup = std::pair<QDate, std::vector<JournalEntry>>;
    // The entries by their local day, newest day first, each day's entries in input order.
    static std::vector<DayGroup> byDay(const std::vector<JournalEntry>& entries);
    // How many more the paging button offers; 0 when there is no button.
    static int moreCount(std::size_t total, int shown);
    // The day header: day of the month and full month name in the interface language, upper-cased.
    static std::string dayTitle(const QDate& day);

    explicit JournalPage(AppModel& model, QWidget* parent = nullptr);

    const std::optional<Uuid>& filter() const { return filter_; }
    int shown() const { return shown_; }
    // Choosing a filter (absent: all apps) starts again at one page.
    void setFilter(const std::optional<Uuid>& filter);
    void showMore();
    std::vector<PopupMenu::Item> filterItems();
    std::string filterTitle() const;
    // Builds the content now (the model's changes are otherwise taken in on the next turn).
    void refresh();

private:
    void scheduleRefresh();
    QWidget* recentActivity();

    AppModel& model_;
    std::optional<Uuid> filter_;
    int shown_ = kPageSize;
    SquareMenu* menu_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    bool pending_ = false;
};

}  // namespace vorlane
