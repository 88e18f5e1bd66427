#pragma once
// Page and card rows of the kit: the page header and the settings row of a card.
#include <optional>
#include <string>

#include <QWidget>

class QLabel;

namespace vorlane {

// Title (26 px medium) over a secondary subtitle (wrapped when it meets the actions), actions at
// the right edge.
class PageHeader : public QWidget {
    Q_OBJECT
public:
    PageHeader(const std::string& title, const std::string& subtitle, QWidget* actions = nullptr,
               QWidget* parent = nullptr);
    void setSubtitle(const std::string& subtitle);
    std::string subtitle() const;

private:
    QLabel* subtitle_ = nullptr;
};

// A settings row: a label column (title, optional wrapping detail) and a control. Without a
// label width the control sits at the right edge; with one, the title is a small capitalised
// mono caption and the control follows the column directly.
class CardRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumHeight = 46;
    CardRow(const std::string& title, const std::optional<std::string>& detail, std::optional<int> labelWidth,
            QWidget* control, QWidget* parent = nullptr);
};

}  // namespace vorlane
