#pragma once
// A loopback TCP peer that plays a fixed script against the first client that connects: read
// exactly so many bytes, send these bytes, close, or hold the connection open without a word.
// Used where no real server produces the reply a test needs (odd proxy replies, silence).
// It runs on its own thread with blocking sockets; every wait is bounded.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/traffic/StreamConnection.h"

namespace vorlane::testkit {

class ScriptedPeer {
public:
    struct Step {
        enum class Kind { read, send, pause, close, hold } kind;
        std::size_t count = 0;  // bytes to read, or milliseconds to pause
        Bytes bytes;
    };
    static Step read(std::size_t count) { return {Step::Kind::read, count, {}}; }
    static Step send(Bytes bytes) { return {Step::Kind::send, 0, std::move(bytes)}; }
    static Step send(const std::string& text) { return {Step::Kind::send, 0, Bytes(text.begin(), text.end())}; }
    // Waits (by default a little, so that the sends around it reach the client as separate
    // segments).
    static Step pause(std::chrono::milliseconds wait = std::chrono::milliseconds(50)) {
        return {Step::Kind::pause, static_cast<std::size_t>(wait.count()), {}};
    }
    // Closes the connection (both directions).
    static Step close() { return {Step::Kind::close, 0, {}}; }
    // Keeps the connection open and silent until the client closes it, or only its sending
    // direction (then the script goes on), or until the peer is destroyed.
    static Step hold() { return {Step::Kind::hold, 0, {}}; }

    // Listens on 127.0.0.1 on a free port; accepts one connection and plays the script. After
    // the last step the connection is closed unless that step is hold().
    explicit ScriptedPeer(std::vector<Step> script);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::uint16_t port() const { return port_; }
    // Every byte read from the client so far.
    Bytes received() const;
    // Waits (bounded) until the script has ended; returns whether every step was played.
    bool finish();

private:
    void play(std::vector<Step> script);

    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    Bytes received_;
    bool completed_ = false;
    std::thread thread_;
};

}  // namespace vorlane::testkit
