#pragma once
// A button that reads as a link: its title in the accent colour, no frame, a pointing hand; the
// kit's ring while the keyboard has brought the focus to it.
#include <string>

#include <QAbstractButton>

namespace vorlane {

class LinkButton : public QAbstractButton {
public:
    explicit LinkButton(const std::string& title, int textSize = 13, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vorlane
