#pragma once
// The pane of a multi-selection: what is selected, one route mode or one proxy for all of it,
// and removal of all of it.
#include <optional>
#include <string>
#include <vector>

#include "app/model/ListItem.h"
#include "app/ui/detail/PaneParts.h"

namespace vorlane {

// What the pane works out from the selected items.
struct BulkSummary {
    std::vector<Uuid> ids;
    std::vector<std::string> names;        // the first six, then "…" when there are more
    std::optional<AppMode> commonMode;     // when all share one mode
    std::optional<Uuid> commonProxy;       // when the proxy-mode items share one proxy
    friend bool operator==(const BulkSummary&, const BulkSummary&) = default;
};
BulkSummary bulkSummary(const std::vector<ListItem>& items);

class BulkDetail : public DetailPane {
    Q_OBJECT
public:
    explicit BulkDetail(AppModel& model, QWidget* parent = nullptr);

protected:
    void build(QVBoxLayout* column) override;
    std::string signature() const override;
};

}  // namespace vorlane
