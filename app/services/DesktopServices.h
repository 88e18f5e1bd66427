#pragma once
// The small desktop services the model reaches through: opening URLs and files, the clipboard,
// choosing files, launching apps and fetching over HTTP. Each is an interface so that model
// tests can replace it; the Linux implementations live beside them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/services/EngineClient.h"

namespace vorlane {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool open(const std::string& url) = 0;
    // Shows the file in the file manager (selected where it can), else opens its folder.
    virtual bool reveal(const std::string& path) = 0;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual std::optional<std::string> text() const = 0;
    virtual void setText(const std::string& text) = 0;
    // Grows with every change of the clipboard's content.
    virtual std::int64_t changeCount() const = 0;
};

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // Desktop entries, app folders or executables the user picked; empty when cancelled.
    virtual std::vector<std::string> chooseApplications() = 0;
};

struct LaunchRequest {
    std::string executable;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;  // added to the app's own
};

class Launcher {
public:
    virtual ~Launcher() = default;
    // The new process's id, or the error text.
    virtual Outcome<std::int32_t> launch(const LaunchRequest& request) = 0;
};

struct HttpRequest {
    std::string url;
    // The whole exchange, from the request to the last byte of the body.
    double deadlineSeconds = 30;
    std::map<std::string, std::string> headers;
    // When false, a redirect is the answer itself (its status and body), not followed.
    bool followRedirects = true;
    // A longer body is cut off after this many bytes and the answer given as it is; 0: no limit.
    std::size_t bodyLimit = 0;
    // A PEM file of the authorities trusted for HTTPS instead of the system's.
    std::optional<std::string> authorityFile;
};

struct HttpResponse {
    int status = 0;
    std::string body;
};

class AppHttpClient {
public:
    using Done = std::function<void(Outcome<HttpResponse>)>;

    virtual ~AppHttpClient() = default;
    // The completion runs later on the main thread, exactly once: the answer (whatever its
    // status), or the error when none came (no connection, a certificate not trusted, the
    // deadline).
    virtual void get(const HttpRequest& request, Done done) = 0;
    void get(const std::string& url, double deadlineSeconds, Done done) {
        get(HttpRequest{url, deadlineSeconds, {}, true, 0, std::nullopt}, std::move(done));
    }
    // Sends `body` with the method POST; the completion as for `get`. A client that cannot send
    // answers with an error.
    virtual void post(const HttpRequest& request, std::string body, Done done) {
        (void)request;
        (void)body;
        done(Outcome<HttpResponse>::failure("this client sends nothing"));
    }
};

}  // namespace vorlane
