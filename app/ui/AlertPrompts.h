#pragma once
// Each confirmation as a box with the app's mark over the main window (window-modal, opened with open(), so
// the event loop never stops for it): the confirm button first, then the alternative where there
// is one, then Cancel; Escape and closing the box answer no. Every text is shown as plain text:
// names of apps and proxies are the user's, never markup.
#include <functional>

#include <QPointer>
#include <QWidget>

#include "app/services/Prompts.h"

class QMessageBox;

namespace vorlane {

class AlertPrompts final : public Prompts {
public:
    // `window` gives the window a box belongs to (null: a box of its own).
    explicit AlertPrompts(std::function<QWidget*()> window = {});
    // Boxes still open close without answering.
    ~AlertPrompts() override;

    void confirmPause(Answer answer) override;
    void confirmDeleteProxy(const std::string& proxyName, std::int64_t users, Answer answer) override;
    void confirmSwitchNetwork(AppMode mode, const std::string& appName, const std::optional<std::string>& timezone,
                              Answer answer) override;
    void confirmSwitchProxy(const std::string& appName, const std::string& proxyName,
                            const std::optional<std::string>& exitIP, Answer answer) override;
    void confirmQuitAndRemove(const std::string& appName, Answer answer) override;
    void confirmRelaunch(const std::string& appName, Answer answer) override;
    void confirmRemoveData(const std::vector<std::string>& folders, const std::string& program, Answer answer) override;
    void confirmQuit(bool held, QuitAnswer answer) override;

    // Which button answered a box: Cancel stands for Escape and closing it too.
    enum class Choice { cancel, confirm, alternative };

    // Opens one confirmation over `parent` (or alone) and returns the box at once; `answer`
    // runs when it closes. The box deletes itself once answered.
    static QMessageBox* ask(const PromptText& text, QWidget* parent, Answer answer);
    // The same for a confirmation with an alternative.
    static QMessageBox* choose(const PromptText& text, QWidget* parent, std::function<void(Choice)> answer);

private:
    void offer(const PromptText& text, std::function<void(Choice)> answer);
    void open(const PromptText& text, Answer answer);

    std::function<QWidget*()> window_;
    std::vector<QPointer<QMessageBox>> open_;
};

}  // namespace vorlane
