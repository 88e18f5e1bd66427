#pragma once
// Plain-text labels of the kit: every text is shown as it is (no rich text, no mnemonics).
#include <string>

#include <QColor>
#include <QFont>
#include <QLabel>

namespace vorlane {

// A label in a font and colour; `wrap` lets it take as many lines as it needs, otherwise it
// stays on one line and is cut off with an ellipsis when narrower than its text.
QLabel* makeLabel(const std::string& text, const QFont& font, const QColor& colour, bool wrap = false,
                  QWidget* parent = nullptr);

// A one-line label that elides its end when narrower than its text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    const QString& fullText() const { return full_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString full_;
};

void setTextColour(QWidget* widget, const QColor& colour);

}  // namespace vorlane
