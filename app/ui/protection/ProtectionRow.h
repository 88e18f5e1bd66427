#pragma once
// One line of the protection checklist on the protection page: the level's square mark, the
// title over the detail (both wrapping), and up to two buttons, the main one rightmost (prominent
// when the line is bad).
#include <functional>

#include <QColor>
#include <QWidget>

#include "app/model/ModelTypes.h"

namespace vorlane {

class SquareButton;

// The square, symbol and symbol colour of a level's mark.
struct LevelMark {
    QColor square;
    const char* symbol;
    QColor symbolColour;
};
LevelMark levelMark(ProtectionItem::Level level);

class ProtectionRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumHeight = 54;
    static constexpr int kMarkSize = 22;

    ProtectionRow(const ProtectionItem& item, std::function<void(const ProtectionAction&)> perform,
                  QWidget* parent = nullptr);

    const ProtectionItem& item() const { return item_; }
    SquareButton* mainButton() const { return main_; }
    SquareButton* secondaryButton() const { return secondary_; }

private:
    ProtectionItem item_;
    SquareButton* main_ = nullptr;
    SquareButton* secondary_ = nullptr;
};

// The level's square with its symbol.
class LevelSquare : public QWidget {
    Q_OBJECT
public:
    explicit LevelSquare(ProtectionItem::Level level, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProtectionItem::Level level_;
};

}  // namespace vorlane
