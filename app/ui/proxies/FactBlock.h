#pragma once
// The card and the line of which every card of an exit report is built. A fact card is a
// titled card (the symbol in accent, the title in 13 px semibold) over a column of content, 9 px
// apart, with 14 px of padding, as wide as it is offered and as high as its content. A fact line
// is a title (11 px secondary), an optional help button right after it, and the value at the
// trailing edge, at least 6 px away.
#include <optional>
#include <string>

#include <QWidget>

#include "app/model/proxies/ExitFacts.h"

class QVBoxLayout;

namespace vorlane {

class FactBlock : public QWidget {
    Q_OBJECT
public:
    // `title` is already in the interface language.
    FactBlock(const std::string& title, const std::string& symbol, QWidget* parent = nullptr);
    // The card's column of rows.
    QVBoxLayout* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* content_ = nullptr;
};

class FactRow : public QWidget {
    Q_OBJECT
public:
    // The title is shown as it is (a service's name is data, not a text to look up).
    FactRow(const std::string& title, const std::optional<std::string>& help, QWidget* value, QWidget* parent = nullptr);
    // A line of an exit report's card.
    explicit FactRow(const ExitFacts::Line& line, QWidget* parent = nullptr);
};

// The widget of a fact's value: plain (12 px semibold), mono, a tag, or muted (11 px secondary).
QWidget* factValue(const ExitFacts::Value& value);

}  // namespace vorlane
