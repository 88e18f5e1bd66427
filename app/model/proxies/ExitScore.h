#pragma once
// The judgement of an exit report: a number from 0 to 100, the findings that explain every
// point taken off (most severe first), a grade and a one-line verdict. Pure: computed each time
// a report is drawn, never stored. Texts are in the interface language of the moment of
// computing.
#include <optional>
#include <string>
#include <vector>

#include "engine/model/ServiceInfo.h"
#include "engine/protocol/ExitReport.h"

namespace vorlane {

struct ExitScore {
    struct Finding {
        enum class Level { info = 0, notice = 1, warning = 2, problem = 3 };
        std::string id;
        Level level = Level::info;
        std::string title;
        std::string detail;
        int penalty = 0;
        friend bool operator==(const Finding&, const Finding&) = default;
    };
    enum class Grade { clean, good, noticeable, risky };

    int value = 100;
    std::vector<Finding> findings;

    // `verifiedCountry`: where the user verified an account; `services`: the services whose
    // country restrictions apply; `catalogue`: where the names of services that placed the
    // exit elsewhere are looked up (the model's catalogue, then the built-in one, then the id).
    static ExitScore compute(const ExitReport& report, const std::optional<std::string>& verifiedCountry,
                             const std::vector<ServiceInfo>& services,
                             const std::vector<ServiceInfo>& catalogue = {});

    static Grade gradeOf(int value);
    Grade grade() const { return gradeOf(value); }
    std::string summary() const;

    friend bool operator==(const ExitScore&, const ExitScore&) = default;
};

// The name of a service that a report's `seen` names: from `catalogue`, else the built-in
// catalogue, else the id itself.
std::string seenServiceName(const std::string& id, const std::vector<ServiceInfo>& catalogue);

}  // namespace vorlane
