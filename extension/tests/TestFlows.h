#pragma once
// The test flow source: flows whose app side the test scripts (bytes, half-close, reset, odd
// endpoints, missing metadata) and which record everything the provider does with them. Every
// completion is posted to the given executor, never called inline, and called exactly once.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>

#include "extension/AppProxyFlow.h"

namespace vorlane::testsupport {

// The text a close or a failure carries; "(no error)" for none.
inline std::string errorText(const std::exception_ptr& error) {
    if (!error) return "(no error)";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "(unknown)";
    }
}

// What the flows share: the executor for completions and the lock the test waits on.
class FlowRecord {
public:
    explicit FlowRecord(asio::any_io_executor executor) : executor_(std::move(executor)) {}
    virtual ~FlowRecord() = default;

    // Waits until `condition` holds, at most `limit`: looked at after each change of the flow,
    // and every few milliseconds for what else it reads. It is called without the flow's lock.
    template <class Condition>
    bool waitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (condition()) return true;
            std::unique_lock guard(lock_);
            if (changed_.wait_until(guard, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(5))) ==
                    std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= until) {
                guard.unlock();
                return condition();
            }
        }
    }

    bool opened() const { return locked([&] { return opened_; }); }
    // The close of each direction: absent while open, else "(no error)" or the error's text.
    std::optional<std::string> readClose() const { return locked([&] { return readClose_; }); }
    std::optional<std::string> writeClose() const { return locked([&] { return writeClose_; }); }
    std::exception_ptr readCloseError() const { return locked([&] { return readCloseError_; }); }
    bool closed() const { return locked([&] { return readClose_ && writeClose_; }); }
    bool waitClosed(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return waitUntil([&] { return closed(); }, limit);
    }

    // Makes open() fail with this error.
    void failOpen(std::exception_ptr error) {
        locked([&] { openFailure_ = std::move(error); });
    }

protected:
    template <class Body>
    auto locked(Body body) const -> decltype(body()) {
        const std::lock_guard guard(lock_);
        return body();
    }
    void changed() { changed_.notify_all(); }
    // Posts a completion; the flow's lock is not held when it runs.
    template <class Completion>
    void post(Completion completion) {
        asio::post(executor_, std::move(completion));
    }

    void doOpen(FlowCall::Completion completion) {
        std::exception_ptr failure;
        {
            const std::lock_guard guard(lock_);
            failure = openFailure_;
            if (!failure) opened_ = true;
        }
        changed();
        post([completion = std::move(completion), failure] { completion(failure); });
    }
    void doClose(bool read, std::exception_ptr error) {
        {
            const std::lock_guard guard(lock_);
            auto& slot = read ? readClose_ : writeClose_;
            if (slot) return;  // a second close changes nothing
            slot = errorText(error);
            if (read) readCloseError_ = error;
            closedDirection(read);
        }
        changed();
    }
    // With the lock held: ends what waits on the closed direction.
    virtual void closedDirection(bool read) = 0;

    static std::exception_ptr closedError() {
        return std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::not_connected)));
    }

    asio::any_io_executor executor_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool opened_ = false;
    std::exception_ptr openFailure_;
    std::optional<std::string> readClose_;
    std::optional<std::string> writeClose_;
    std::exception_ptr readCloseError_;
};

class TestTCPFlow final : public AppProxyTCPFlow, public FlowRecord {
public:
    TestTCPFlow(asio::any_io_executor executor, std::optional<HostEndpoint> endpoint, FlowMetadata metadata = {},
                std::optional<std::string> hostname = std::nullopt)
        : FlowRecord(std::move(executor)),
          endpoint_(std::move(endpoint)),
          metadata_(std::move(metadata)),
          hostname_(std::move(hostname)) {}

    // --- the app's side, scripted by the test ------------------------------------------------
    void appSends(Bytes data) { deliver(Incoming{std::move(data), nullptr}); }
    void appSends(std::string_view text) { appSends(Bytes(text.begin(), text.end())); }
    // The app finished sending: the next read gives empty bytes.
    void appFinishes() { deliver(Incoming{{}, nullptr}); }
    // The app's connection broke: the next read fails.
    void appResets() {
        deliver(Incoming{{}, std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::connection_reset)))});
    }
    // The app's side is this connected socket, which releaseDescriptor() hands over once.
    void handOverSocket(int descriptor) {
        locked([&] { socket_ = descriptor; });
    }
    // Makes writes fail from now on.
    void failWrites() {
        locked([&] { writeFailure_ = true; });
    }

    // --- what the provider did -----------------------------------------------------------------
    std::vector<Bytes> writes() const { return locked([&] { return writes_; }); }
    std::string written() const {
        return locked([&] {
            std::string text;
            for (const auto& chunk : writes_) text.append(chunk.begin(), chunk.end());
            return text;
        });
    }
    std::size_t reads() const { return locked([&] { return reads_; }); }
    bool readPending() const { return locked([&] { return static_cast<bool>(pendingRead_); }); }

    // --- the flow interface ------------------------------------------------------------------
    FlowMetadata metaData() const override { return metadata_; }
    std::optional<std::string> remoteHostname() const override { return hostname_; }
    std::optional<HostEndpoint> remoteEndpoint() const override { return endpoint_; }
    void open(FlowCall::Completion completion) override { doOpen(std::move(completion)); }
    void closeRead(std::exception_ptr error) override { doClose(true, std::move(error)); }
    void closeWrite(std::exception_ptr error) override { doClose(false, std::move(error)); }

    int releaseDescriptor() override {
        return locked([&] { return std::exchange(socket_, -1); });
    }

    void read(FlowCall::ValueCompletion<Bytes> completion) override {
        {
            const std::lock_guard guard(lock_);
            ++reads_;
            if (readClose_) {
                post([completion = std::move(completion)] { completion(closedError()); });
                return;
            }
            if (incoming_.empty()) {
                pendingRead_ = std::move(completion);
                return;
            }
            answer(std::move(completion));
        }
        changed();
    }

    void write(Bytes data, FlowCall::Completion completion) override {
        std::exception_ptr failure;
        {
            const std::lock_guard guard(lock_);
            if (writeClose_ || writeFailure_)
                failure = closedError();
            else
                writes_.push_back(std::move(data));
        }
        changed();
        post([completion = std::move(completion), failure] { completion(failure); });
    }

private:
    struct Incoming {
        Bytes data;
        std::exception_ptr error;
    };

    void deliver(Incoming incoming) {
        {
            const std::lock_guard guard(lock_);
            incoming_.push_back(std::move(incoming));
            if (pendingRead_) {
                auto completion = std::move(*pendingRead_);
                pendingRead_.reset();
                answer(std::move(completion));
            }
        }
        changed();
    }
    // Lock held: answers a read from the front of the incoming queue; the end of the app's data
    // and a reset stay, so every later read sees them too.
    void answer(FlowCall::ValueCompletion<Bytes> completion) {
        Incoming front = incoming_.front();
        if (!front.data.empty()) incoming_.pop_front();
        if (front.error)
            post([completion = std::move(completion), error = front.error] { completion(error); });
        else
            post([completion = std::move(completion), data = std::move(front.data)] { completion(data); });
    }
    void closedDirection(bool read) override {
        if (read && pendingRead_) {
            auto completion = std::move(*pendingRead_);
            pendingRead_.reset();
            post([completion = std::move(completion)] { completion(closedError()); });
        }
    }

    const std::optional<HostEndpoint> endpoint_;
    const FlowMetadata metadata_;
    const std::optional<std::string> hostname_;
    std::deque<Incoming> incoming_;
    std::optional<FlowCall::ValueCompletion<Bytes>> pendingRead_;
    std::vector<Bytes> writes_;
    std::size_t reads_ = 0;
    bool writeFailure_ = false;
    int socket_ = -1;
};

// With `handsOver`, the flow also serves a session that takes each batch as it comes
// (openReceiving): the batches the app sends are then handed over from inside appSends, and
// the replies returned are recorded as writes.
class TestUDPFlow final : public AppProxyUDPFlow, public FlowRecord {
public:
    explicit TestUDPFlow(asio::any_io_executor executor, FlowMetadata metadata = {},
                         std::optional<std::string> hostname = std::nullopt, bool handsOver = false)
        : FlowRecord(std::move(executor)),
          metadata_(std::move(metadata)),
          hostname_(std::move(hostname)),
          handsOver_(handsOver) {}

    // The app sends a batch; an empty one means it is done.
    void appSends(DatagramBatch batch) {
        std::shared_ptr<Receiver> receiver;
        {
            const std::lock_guard guard(lock_);
            receiver = receiver_;
            if (!receiver) {
                incoming_.push_back(std::move(batch));
                if (pendingRead_) {
                    auto completion = std::move(*pendingRead_);
                    pendingRead_.reset();
                    answer(std::move(completion));
                }
            }
        }
        if (receiver) hand(receiver, std::move(batch));
        changed();
    }
    void appFinishes() { appSends({}); }

    std::vector<DatagramBatch> writes() const { return locked([&] { return writes_; }); }
    // The datagrams passed on to the system, each with its destination.
    std::vector<std::pair<Bytes, HostEndpoint>> passedOn() const { return locked([&] { return passedOn_; }); }

    FlowMetadata metaData() const override { return metadata_; }
    std::optional<std::string> remoteHostname() const override { return hostname_; }
    void open(FlowCall::Completion completion) override { doOpen(std::move(completion)); }
    bool passOn(const Bytes& datagram, const HostEndpoint& destination) override {
        {
            const std::lock_guard guard(lock_);
            passedOn_.emplace_back(datagram, destination);
        }
        changed();
        return true;
    }
    void closeRead(std::exception_ptr error) override { doClose(true, std::move(error)); }
    void closeWrite(std::exception_ptr error) override { doClose(false, std::move(error)); }
    bool openReceiving(Receiver receive) override {
        std::deque<DatagramBatch> waiting;
        std::shared_ptr<Receiver> receiver;
        {
            const std::lock_guard guard(lock_);
            if (!handsOver_ || readClose_ || pendingRead_) return false;
            opened_ = true;
            receiver = receiver_ = std::make_shared<Receiver>(std::move(receive));
            waiting.swap(incoming_);
        }
        changed();
        for (auto& batch : waiting) hand(receiver, std::move(batch));
        return true;
    }

    void readDatagrams(FlowCall::ValueCompletion<DatagramBatch> completion) override {
        const std::lock_guard guard(lock_);
        if (readClose_) {
            post([completion = std::move(completion)] { completion(closedError()); });
        } else if (incoming_.empty()) {
            pendingRead_ = std::move(completion);
        } else {
            answer(std::move(completion));
        }
    }
    void writeDatagrams(DatagramBatch batch, FlowCall::Completion completion) override {
        std::exception_ptr failure;
        {
            const std::lock_guard guard(lock_);
            if (writeClose_)
                failure = closedError();
            else
                writes_.push_back(std::move(batch));
        }
        changed();
        post([completion = std::move(completion), failure] { completion(failure); });
    }

private:
    // Without the lock: one batch to the receiver, unless the flow was closed for reading.
    void hand(const std::shared_ptr<Receiver>& receiver, DatagramBatch batch) {
        if (locked([&] { return receiver_ != receiver; })) return;
        DatagramBatch replies = (*receiver)(std::move(batch));
        if (!replies.datagrams.empty()) {
            const std::lock_guard guard(lock_);
            if (!writeClose_) writes_.push_back(std::move(replies));
        }
        changed();
    }
    void answer(FlowCall::ValueCompletion<DatagramBatch> completion) {
        DatagramBatch batch = std::move(incoming_.front());
        incoming_.pop_front();
        post([completion = std::move(completion), batch = std::move(batch)] { completion(batch); });
    }
    void closedDirection(bool read) override {
        if (read) receiver_.reset();
        if (read && pendingRead_) {
            auto completion = std::move(*pendingRead_);
            pendingRead_.reset();
            post([completion = std::move(completion)] { completion(closedError()); });
        }
    }

    const FlowMetadata metadata_;
    const std::optional<std::string> hostname_;
    const bool handsOver_;
    std::shared_ptr<Receiver> receiver_;  // set by openReceiving, dropped by closeRead
    std::deque<DatagramBatch> incoming_;
    std::optional<FlowCall::ValueCompletion<DatagramBatch>> pendingRead_;
    std::vector<DatagramBatch> writes_;
    std::vector<std::pair<Bytes, HostEndpoint>> passedOn_;
};

}  // namespace vorlane::testsupport
