#pragma once
// The page of everything pinned: the title with the summary and the "Add" menu, the engine
// banner while the engine does not route, the first-run view while nothing is pinned, else the
// search row and the list; at the right the detail pane of the selected item or of the
// multi-selection.
#include <string>

#include <QWidget>

class QLabel;
class QLineEdit;
class QAbstractButton;

namespace vorlane {

class AppModel;
class EngineBanner;
class ListArea;
class Onboarding;

class OverviewPage : public QWidget {
    Q_OBJECT
public:
    explicit OverviewPage(AppModel& model, QWidget* parent = nullptr);

    // Reads the model now (the model's changes are taken in once the event loop runs).
    void refresh();

    EngineBanner* banner() const { return banner_; }
    Onboarding* onboarding() const { return onboarding_; }
    ListArea* listArea() const { return listArea_; }
    QLineEdit* searchField() const { return search_; }
    QAbstractButton* clearButton() const { return clear_; }
    QAbstractButton* addButton() const { return add_; }
    QWidget* detailPane() const { return pane_; }
    QLabel* summary() const { return summary_; }

private:
    void scheduleRefresh();
    void showPane();

    AppModel& model_;
    QLabel* summary_ = nullptr;
    QAbstractButton* add_ = nullptr;
    QWidget* bannerBox_ = nullptr;
    EngineBanner* banner_ = nullptr;
    Onboarding* onboarding_ = nullptr;
    QWidget* searchBox_ = nullptr;
    QLineEdit* search_ = nullptr;
    QAbstractButton* clear_ = nullptr;
    ListArea* listArea_ = nullptr;
    QWidget* divider_ = nullptr;
    QWidget* pane_ = nullptr;
    std::string paneKey_;
    bool pending_ = false;
};

}  // namespace vorlane
