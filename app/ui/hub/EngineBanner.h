#pragma once
// The banner that says the network extension is not routing (paused, waiting for approval,
// failed, installing or starting, or running without diverting any traffic) with the one action
// that helps: "Resume", "Ask for the password again" (on Linux: ask for the password again) or
// "Retry"; a spinner while it only waits; nothing where no click helps. While the extension
// routes, it says when proxy passwords cannot be kept (no keyring answers).
#include <string>

#include <QWidget>

class QHBoxLayout;

namespace vorlane {

class AppModel;

struct EngineBannerContent {
    enum class Action { resume, approve, retry, wait, none };
    std::string symbol;
    std::string title;
    std::string label;
    Action action = Action::wait;
    friend bool operator==(const EngineBannerContent&, const EngineBannerContent&) = default;
};

EngineBannerContent engineBannerContent(const AppModel& model);

// The engine runs and answers, but says that no traffic reaches it (its divert is not in place:
// started without the Linux flow source, or the divert could not be kept). An engine that does
// not say either way counts as routing.
bool engineNotRouting(const AppModel& model);

// The service is fine, but the password store does not answer: the banner says that passwords
// are not kept, on every page state, until a use of the store succeeds.
bool keyringBannerShown(const AppModel& model);

// What "Ask for the password again" does here: the installer asks for the user's approval again.
void askForEngineApproval(AppModel& model);

class EngineBanner : public QWidget {
    Q_OBJECT
public:
    explicit EngineBanner(AppModel& model, QWidget* parent = nullptr);

    // Reads the model again; rebuilds only when something shown changed.
    void refresh();
    const EngineBannerContent& content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void build();

    AppModel& model_;
    EngineBannerContent content_;
    QHBoxLayout* row_ = nullptr;
};

}  // namespace vorlane
