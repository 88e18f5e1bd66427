#pragma once
// The first-run view of the overview page while nothing is pinned: a headline and three numbered
// steps (let the network extension run, add a proxy, choose apps), each with whether it is done,
// a line of detail from the model and the button that does the next thing; under them, the way
// into the setup wizard.
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

namespace vorlane {

class AppModel;

struct OnboardingStep {
    enum class Action { none, approve, openProxies, chooseApps };
    int number = 0;
    std::string title;
    std::string detail;
    bool done = false;
    std::optional<std::string> button;
    Action action = Action::none;
    friend bool operator==(const OnboardingStep&, const OnboardingStep&) = default;
};

std::vector<OnboardingStep> onboardingSteps(const AppModel& model);

class Onboarding : public QWidget {
    Q_OBJECT
public:
    explicit Onboarding(AppModel& model, QWidget* parent = nullptr);
    void refresh();
    const std::vector<OnboardingStep>& steps() const { return steps_; }

private:
    void build();
    QWidget* card(const OnboardingStep& step);

    AppModel& model_;
    std::vector<OnboardingStep> steps_;
    QWidget* stepsBox_ = nullptr;
};

}  // namespace vorlane
