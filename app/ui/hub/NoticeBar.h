#pragma once
// The transient notice along the bottom of the main window: an info symbol and the text (at
// most two lines) on the bar material.
#include <string>

#include <QWidget>

class QLabel;

namespace vorlane {

class NoticeBar : public QWidget {
    Q_OBJECT
public:
    explicit NoticeBar(QWidget* parent = nullptr);
    void setText(const std::string& text);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_ = nullptr;
};

}  // namespace vorlane
