#pragma once
// A collapsible card: a header row (symbol, title, optional note, value, turning chevron) that
// opens and closes it, and the caller's content below a divider while open. The caller owns the
// open state: the card reports a click and shows what it is told.
#include <functional>
#include <optional>
#include <string>

#include "app/ui/kit/Card.h"

namespace vorlane {

class SymbolMark;

class ExpandCard : public Card {
    Q_OBJECT
public:
    // `content` is made once, with the card, and shown only while open.
    ExpandCard(bool open, std::string symbol, const std::string& title, const std::optional<std::string>& note,
               const std::string& value, QWidget* content, QWidget* parent = nullptr);

    bool isOpen() const { return open_; }
    void setOpen(bool open);
    QWidget* header() const { return header_; }

signals:
    // The header was clicked; the card is already flipped.
    void toggled(bool open);

private:
    bool open_;
    QWidget* header_ = nullptr;
    QWidget* divider_ = nullptr;
    QWidget* content_ = nullptr;
    SymbolMark* chevron_ = nullptr;
};

}  // namespace vorlane
