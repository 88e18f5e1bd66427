#pragma once
// The square single-line field: 32 px high, card background, a faint 1 px border, the prompt as
// placeholder. Return runs the submit action; losing focus does not.
#include <functional>
#include <string>

#include <QLineEdit>

namespace vorlane {

class SquareField : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int kHeight = 32;
    static constexpr int kPadding = 10;

    SquareField(const std::string& prompt, bool mono, std::function<void()> onSubmit = {}, QWidget* parent = nullptr);

    std::string value() const { return text().toStdString(); }
    void setValue(const std::string& text);

protected:
    void paintEvent(QPaintEvent* event) override;
};


}  // namespace vorlane
