#pragma once
// The setup's third stage: one card per chosen goal with the apps and sites picked for it
// (suggested, taken from the user's rules, or added with "Add app" through the application
// picker and "Add site" through a small sheet), each a tile with its icon and a remove button.
// The picks become rules when the stage is left.
#include <vector>

#include <QAbstractButton>
#include <QLayout>
#include <QWidget>

#include "app/model/SetupTypes.h"

class QDialog;
class QVBoxLayout;

namespace vorlane {

class AppModel;
class SetupNav;
class SetupTitle;
class SquareButton;

// Tiles in as many columns of 96 to 112 px as the width takes, 10 px apart, left-aligned.
class TileLayout : public QLayout {
public:
    static constexpr int kMinimumColumn = 96;
    static constexpr int kMaximumColumn = 112;
    static constexpr int kSpacing = 10;

    explicit TileLayout(QWidget* parent = nullptr) : QLayout(parent) {}
    ~TileLayout() override;
    // The number of columns and their width in a row of this width.
    static std::pair<int, int> columns(int width);

    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    int rowHeight() const;
    std::vector<QLayoutItem*> items_;
};

// One pick: its icon over its name (cut in the middle when long), a remove button in the corner.
class PickTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 16 + 40 + 8 + 14 + 10;
    PickTile(AppModel& model, SetupPick pick, QWidget* parent = nullptr);
    const SetupPick& pick() const { return pick_; }
    const QString& name() const { return name_; }
    const QString& iconPath() const { return iconPath_; }
    QAbstractButton* removeButton() const { return remove_; }
    // Takes the pick's name and icon anew (the installed apps were read since, or a rule came).
    void takeLook();
    QSize sizeHint() const override { return {TileLayout::kMaximumColumn, kHeight}; }
    QSize minimumSizeHint() const override { return {TileLayout::kMinimumColumn, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    AppModel& model_;
    SetupPick pick_;
    QString name_;
    QString iconPath_;
    QString iconName_;
    QAbstractButton* remove_ = nullptr;
};

// One goal's card: its title and count, "Add app" and "Add site", the app tiles, the site
// tiles under "SITES", or "Nothing here yet.".
class GoalBlock : public QWidget {
    Q_OBJECT
public:
    GoalBlock(AppModel& model, SetupGoal goal, QWidget* parent = nullptr);
    SetupGoal goal() const { return goal_; }
    void refresh();
    void addSite();
    void addApps();
    QDialog* sheet() const { return sheet_; }
    SquareButton* addAppButton() const { return addApp_; }
    SquareButton* addSiteButton() const { return addSite_; }

private:
    void openSheet(QDialog* sheet);

    AppModel& model_;
    SetupGoal goal_;
    QVBoxLayout* content_ = nullptr;
    SquareButton* addApp_ = nullptr;
    SquareButton* addSite_ = nullptr;
    QDialog* sheet_ = nullptr;
    std::vector<SetupPick> shown_;
    bool built_ = false;
};

class AppsScreen : public QWidget {
    Q_OBJECT
public:
    explicit AppsScreen(AppModel& model, QWidget* parent = nullptr);
    SetupNav* nav() const { return nav_; }
    GoalBlock* block(SetupGoal goal) const;
    void refresh();

private:
    void scheduleRefresh();

    AppModel& model_;
    SetupTitle* title_ = nullptr;
    SetupNav* nav_ = nullptr;
    bool pending_ = false;
};

}  // namespace vorlane
