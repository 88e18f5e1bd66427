#pragma once
// The confirmations the model asks before changes that disturb what the user's apps are doing.
// Asking never stops the caller: the answer comes back through a continuation, so the model's
// timers and the engine's replies go on while a question is open.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/AppMode.h"

namespace vorlane {

// The answers to the question asked before quitting where the service stops with the app.
enum class QuitChoice { cancel, quit, routingOffAndQuit };

class Prompts {
public:
    // The user's answer: true only when the change is confirmed. Called once, on the main
    // thread, possibly before the asking call returns (an implementation that shows nothing
    // answers at once); a question still open when the prompts object goes is never answered.
    using Answer = std::function<void(bool confirmed)>;
    // As Answer, for the quit question.
    using QuitAnswer = std::function<void(QuitChoice choice)>;

    virtual ~Prompts() = default;
    // Each asks and returns at once; the caller goes on in `answer`.
    virtual void confirmPause(Answer answer) = 0;
    virtual void confirmDeleteProxy(const std::string& proxyName, std::int64_t users, Answer answer) = 0;
    virtual void confirmSwitchNetwork(AppMode mode, const std::string& appName,
                                      const std::optional<std::string>& timezone, Answer answer) = 0;
    virtual void confirmSwitchProxy(const std::string& appName, const std::string& proxyName,
                                    const std::optional<std::string>& exitIP, Answer answer) = 0;
    virtual void confirmQuitAndRemove(const std::string& appName, Answer answer) = 0;
    // Before a running app the user started is quit to be opened again through Vorlane.
    virtual void confirmRelaunch(const std::string& appName, Answer answer) = 0;
    // At the end of the removal, before the app ends: whether the app's own folders go too
    // (confirmed) or stay; the text says where they are and how to remove the program.
    virtual void confirmRemoveData(const std::vector<std::string>& folders, const std::string& program,
                                   Answer answer) = 0;
    // Before the app quits where its service stops with it: whether to quit, leaving what is
    // pinned offline until the next start (`held`: the kernel's guard keeps it so; otherwise
    // pinned apps may go out directly meanwhile), or to turn routing off and then quit.
    virtual void confirmQuit(bool held, QuitAnswer answer) = 0;
};

// Says yes to everything at once and shows nothing (demo mode).
class AllowAll final : public Prompts {
public:
    void confirmPause(Answer answer) override { answer(true); }
    void confirmDeleteProxy(const std::string&, std::int64_t, Answer answer) override { answer(true); }
    void confirmSwitchNetwork(AppMode, const std::string&, const std::optional<std::string>&, Answer answer) override {
        answer(true);
    }
    void confirmSwitchProxy(const std::string&, const std::string&, const std::optional<std::string>&,
                            Answer answer) override {
        answer(true);
    }
    void confirmQuitAndRemove(const std::string&, Answer answer) override { answer(true); }
    void confirmRelaunch(const std::string&, Answer answer) override { answer(true); }
    void confirmRemoveData(const std::vector<std::string>&, const std::string&, Answer answer) override { answer(true); }
    void confirmQuit(bool, QuitAnswer answer) override { answer(QuitChoice::quit); }
};

// The texts of one confirmation, in the interface language.
struct PromptText {
    std::string title;
    std::string message;
    std::string confirm;
    std::string cancel;
    // A second way to go on, offered between the two; empty: none.
    std::string alternative = {};

    friend bool operator==(const PromptText&, const PromptText&) = default;
};

namespace PromptTexts {
PromptText pause();
PromptText deleteProxy(const std::string& proxyName, std::int64_t users);
PromptText switchNetwork(AppMode mode, const std::string& appName, const std::optional<std::string>& timezone);
PromptText switchProxy(const std::string& appName, const std::string& proxyName, const std::optional<std::string>& exitIP);
PromptText quitAndRemove(const std::string& appName);
PromptText relaunch(const std::string& appName);
PromptText removeData(const std::vector<std::string>& folders, const std::string& program);
PromptText quit(bool held);
}  // namespace PromptTexts

}  // namespace vorlane
