#pragma once
// The square multi-line editor of the sheets: 12 px text on the card background inside a faint
// 1 px border, with a placeholder of one or more lines while it is empty. Return types a line
// break; Ctrl+Return is left to the sheet's default button.
#include <string>

#include <QPlainTextEdit>

namespace vorlane {

class SquareEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    SquareEditor(std::string placeholder, bool mono, int height, QWidget* parent = nullptr);

    std::string value() const { return toPlainText().toStdString(); }
    void setValue(const std::string& text);
    void setPlaceholder(const std::string& placeholder);

signals:
    // Ctrl+Return: the sheet's default button, when no window shortcut took the key first.
    void submitted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString placeholder_;
};

}  // namespace vorlane
