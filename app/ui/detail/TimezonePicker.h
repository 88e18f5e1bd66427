#pragma once
// Chooses the time zone an app is opened in: the zone of the proxy's exit (followed when it
// changes), the computer's own zone, or any zone found by city or UTC offset. It changes
// nothing itself: it reports the choice to its creator.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

namespace vorlane {

class PaintedList;
class SquareField;

class TimezonePicker : public QWidget {
    Q_OBJECT
public:
    struct Choice {
        std::optional<std::string> selection;  // none: the computer's zone
        bool follows = false;                  // follows the proxy's exit
        std::optional<std::string> exitZone;   // the exit's zone, once a check reported one
    };

    TimezonePicker(Choice choice, bool inline_, std::function<void()> onFollow,
                   std::function<void(const std::optional<std::string>&)> onPick, const std::string& query = {},
                   QWidget* parent = nullptr);

    SquareField* search() const { return search_; }
    const std::vector<std::string>& zones() const {
        ensureListed();
        return zones_;
    }
    // Which rows carry the check mark: "Proxy exit", "System default", and the listed zone (if
    // any) whose row does.
    bool followChecked() const { return choice_.follows; }
    bool systemChecked() const { return !choice_.follows && !choice_.selection; }
    std::optional<std::size_t> checkedZoneRow() const;

    void clickFollow();
    void clickSystem();
    void clickZone(std::size_t row);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void filter() const;
    void ensureListed() const {
        if (!filtered_) filter();
    }

    Choice choice_;
    std::function<void()> onFollow_;
    std::function<void(const std::optional<std::string>&)> onPick_;
    SquareField* search_ = nullptr;
    PaintedList* list_ = nullptr;
    mutable std::vector<std::string> zones_;
    mutable std::vector<std::string> labels_;  // the offset label of each listed zone, read when listed
    mutable bool filtered_ = false;            // the list is made when first shown (a closed card never needs it)
};

// The computer's own zone identifier.
std::string systemZone();

}  // namespace vorlane
