#pragma once
// One partner seller in the buying content: its role tag, name, the kind of address it sells
// with an explanation behind a question mark, its lowest monthly price and "Buy". The
// recommended seller has a lime tag, an accent border and a prominent button. Buy leaves the
// recommended countries with the setup and names the seller as the purchase, which opens the
// purchase sheet.
#include <string>
#include <vector>

#include <QWidget>

#include "app/model/buying/Partner.h"

namespace vorlane {

class AppModel;
class HelpButton;
class SquareButton;
class Tag;

class PartnerCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumHeight = 210;
    static constexpr int kMaximumWidth = 280;

    PartnerCard(AppModel& model, Partner partner, std::vector<std::string> countries, QWidget* parent = nullptr);

    const Partner& partner() const { return partner_; }
    Tag* roleTag() const { return tag_; }
    HelpButton* kindButton() const { return kind_; }
    SquareButton* buyButton() const { return buy_; }
    // The border's colour and width.
    QColor borderColor() const;
    int borderWidth() const { return partner_.recommended ? 2 : 1; }
    void buy();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppModel& model_;
    Partner partner_;
    std::vector<std::string> countries_;
    Tag* tag_ = nullptr;
    HelpButton* kind_ = nullptr;
    SquareButton* buy_ = nullptr;
};

}  // namespace vorlane
