#pragma once
// The lime row that says a newer version is waiting ("Version 1.5 (61) is out") with its Update
// button. It takes no space while no update waits, and follows the updater's changes.
#include <QWidget>

class QLabel;
class QPushButton;

namespace vorlane {

class Updates;

class UpdateBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 36;
    static constexpr int kSide = 14;

    explicit UpdateBanner(Updates& updates, QWidget* parent = nullptr);

    QLabel* text() const { return text_; }
    QPushButton* updateButton() const { return button_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    Updates& updates_;
    QLabel* text_ = nullptr;
    QPushButton* button_ = nullptr;
};

}  // namespace vorlane
