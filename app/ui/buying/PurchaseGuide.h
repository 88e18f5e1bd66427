#pragma once
// The three numbered steps above a seller's page: what kind of proxy to buy, which country and
// protocol to choose (with the countries handed over shown as chips), and that copying the proxy
// line is enough for Vorlane to pick it up. It only displays.
#include <string>
#include <vector>

#include <QWidget>

namespace vorlane {

// One country of step 2: its flag (left out where the code has none) and its name, on a card.
class CountryChip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 26;

    explicit CountryChip(const std::string& code, QWidget* parent = nullptr);
    const std::string& code() const { return code_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string code_;
};

class PurchaseGuide : public QWidget {
    Q_OBJECT
public:
    // Two-letter region codes, in the order given; may be empty.
    explicit PurchaseGuide(const std::vector<std::string>& countries, QWidget* parent = nullptr);

    // The chips of step 2, in order.
    std::vector<CountryChip*> chips() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vorlane
