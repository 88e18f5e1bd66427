#pragma once
// The sheet in which the user chooses apps to pin: the installed applications that are not
// pinned yet, searchable by name, several selectable at once, browsers tagged; "Other…" opens
// a file dialog for a desktop entry or a program anywhere else. The chosen entries go to the
// add function it was opened with (the Apps page makes rules of them; the setup's apps stage
// makes picks of them), then the sheet closes. The list comes from the model's read of the
// application folders, which the sheet asks for afresh when it opens.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QDialog>

#include "engine/apps/ApplicationDirectory.h"

class QLabel;
class QListView;
class QPushButton;
class QStandardItemModel;

namespace vorlane {

class AppModel;
class SquareField;

class AppPicker : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 460;
    static constexpr int kHeight = 520;
    static constexpr int kRowHeight = 28;
    using Add = std::function<void(const std::vector<std::string>& locations)>;

    AppPicker(AppModel& model, Add add, QWidget* parent = nullptr);

    // What the list shows now, in order.
    const std::vector<InstalledApp>& shown() const { return shown_; }
    const std::set<std::string>& selected() const { return selected_; }
    SquareField* searchField() const { return search_; }
    QListView* list() const { return list_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* otherButton() const { return other_; }

    void setQuery(const std::string& query);
    // Selects the rows of these entries (the others not).
    void select(const std::set<std::string>& entries);
    void addSelected();
    void chooseOther();

protected:
    // Down in the search field goes on into the list, selecting its first row.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void takeDirectory();
    void showList();
    void takeSelection();
    void showButtons();

    AppModel& model_;
    Add addFunction_;
    std::string query_;
    std::vector<InstalledApp> all_;
    std::vector<InstalledApp> shown_;
    std::set<std::string> selected_;
    bool showing_ = false;
    SquareField* search_ = nullptr;
    QListView* list_ = nullptr;
    QStandardItemModel* rows_ = nullptr;
    QLabel* empty_ = nullptr;
    QPushButton* other_ = nullptr;
    QPushButton* add_ = nullptr;
};

}  // namespace vorlane
