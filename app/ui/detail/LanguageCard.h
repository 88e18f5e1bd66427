#pragma once
// The card that sets the interface language an app is launched with: a searchable list of 38
// languages and "System default", with a line under it saying when the choice takes effect.
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

#include "app/services/LocaleNames.h"
#include "engine/model/RoutingProfile.h"

namespace vorlane {

class AppModel;
class ExpandCard;
class PaintedList;
class SquareField;

// The languages offered, in their order.
const std::vector<std::string>& languageCodes();

// The codes of the table that a query keeps: all for a blank query, else those whose
// lower-cased name contains the trimmed, lower-cased query or whose code starts with it.
std::vector<std::string> filterLanguages(std::string_view query);

// The explanation under the card (longer for browsers).
std::string languageFootnote(const AppRoute& route);

class LanguageCard : public QWidget {
    Q_OBJECT
public:
    // `open` and `query` are the card's state, kept by the pane across rebuilds.
    LanguageCard(AppModel& model, const AppRoute& route, bool open, const std::string& query, QWidget* parent = nullptr);

    ExpandCard* card() const { return card_; }
    SquareField* search() const { return search_; }
    // The rows shown: "" stands for "System default", first.
    const std::vector<std::string>& rows() const { return rows_; }
    void pick(int row);

signals:
    void openChanged(bool open);
    void queryChanged(const std::string& query);

private:
    void filter();

    AppModel& model_;
    AppRoute route_;
    ExpandCard* card_ = nullptr;
    SquareField* search_ = nullptr;
    PaintedList* list_ = nullptr;
    std::vector<std::string> rows_;
};

}  // namespace vorlane
