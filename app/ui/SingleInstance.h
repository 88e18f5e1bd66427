#pragma once
// One app per user and settings folder: the first launch listens on a local socket in the
// user's private runtime folder; a later launch asks it to show its window and ends once it has
// answered. Only a first instance of the same user that answers counts: a socket of another
// user's process, or one that takes the question and never answers, does not keep this launch
// from starting.
#include <functional>
#include <optional>
#include <string>

#include <QLocalServer>
#include <QObject>

namespace vorlane {

// Where the socket may lie: the user's runtime folder (XDG_RUNTIME_DIR), taken only when it is
// a folder of the user's own that nobody else may enter; else a folder of the user's own made
// private for it.
struct InstancePlaces {
    std::string runtimeFolder;   // empty: not set
    std::string fallbackFolder;  // made (0700, with its missing parents) when missing

    // The runtime folder from the environment, the fallback under the user's cache folder.
    static InstancePlaces fromEnvironment();
};

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // `key` tells instances apart (the settings folder).
    SingleInstance(const std::string& key, const InstancePlaces& places, QObject* parent = nullptr);

    // True when a first instance of this user answered that it shows itself (this one should
    // end); false when there is none to ask, or what listens is not one (this one then starts
    // and listens).
    bool askRunningToShow(int waitMillis = 2000);
    // False when there is no private folder for the socket or it cannot be bound: the app
    // runs on without the one-instance rule (problem() says why).
    bool listen();

    std::function<void()> onShowRequested;
    // The socket's path; empty when there is no private folder for it.
    const QString& serverName() const { return name_; }
    // Why there is no socket, when there is none.
    const std::optional<std::string>& problem() const { return problem_; }

private:
    QString name_;
    std::optional<std::string> problem_;
    QLocalServer server_;
};

}  // namespace vorlane
