#pragma once
// Text blocks of the kit: the lead paragraph, the notice box and the capsule pill.
#include <optional>
#include <string>

#include <QWidget>

#include "app/model/ModelTypes.h"

namespace vorlane {

// Lines (split at every line feed, empty ones kept) stacked 8 px apart, 12 px secondary,
// each wrapping as it needs.
class Lead : public QWidget {
    Q_OBJECT
public:
    explicit Lead(const std::string& text, QWidget* parent = nullptr);
};

// A tinted box with a symbol and a wrapping text: accent for info, amber for warnings.
class Notice : public QWidget {
    Q_OBJECT
public:
    enum class Kind { info, warning };
    Notice(Kind kind, const std::string& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind kind_;
};

// A capsule label: an optional symbol and 11 px medium text in a tone's colour on that colour
// at 10% (secondary on primary 10% for the neutral tone).
class Pill : public QWidget {
    Q_OBJECT
public:
    Pill(const std::string& text, std::optional<std::string> symbol = {}, Tone tone = Tone::neutral,
         QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    std::optional<std::string> symbol_;
    Tone tone_;
};

}  // namespace vorlane
