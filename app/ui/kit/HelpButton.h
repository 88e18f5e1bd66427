#pragma once
// A question mark that explains: a borderless button (the "questionmark.circle" symbol, 11 px,
// secondary) whose press opens a popover above it with the text (12 px, wrapping in a column
// 280 px wide, 14 px of padding); a press again or a click elsewhere closes it. The popover is a
// frameless Qt::Popup frame; the text is shown as it is.
#include <functional>
#include <string>

#include <QAbstractButton>
#include <QPointer>

#include "app/ui/kit/FocusRing.h"

class QFrame;

namespace vorlane {

class HelpButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kTextWidth = 280;
    static constexpr int kPadding = 14;

    explicit HelpButton(const std::string& text, QWidget* parent = nullptr);
    // A popover of a widget made each time it opens (its width its own), named `name` for
    // assistive technology.
    HelpButton(std::function<QWidget*()> content, const std::string& name, QWidget* parent = nullptr);
    // Below the button instead of above it (above when the screen has no room below).
    void setOpensBelow(bool below) { below_ = below; }

    const std::string& helpText() const { return text_; }
    bool isOpen() const { return popover_ != nullptr; }
    QFrame* popover() const { return popover_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void toggle();
    std::string text_;
    std::function<QWidget*()> content_;
    bool below_ = false;
    QPointer<QFrame> popover_;
};

}  // namespace vorlane
