#pragma once
// The app flow's operations as awaitables, each resumed exactly once on the awaiting
// coroutine's executor, and the closing of a flow in both directions.
#include <exception>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "engine/model/RuleError.h"
#include "engine/support/CallbackBridge.h"
#include "extension/AppProxyFlow.h"

namespace vorlane::FlowCalls {

inline asio::awaitable<void> open(std::shared_ptr<AppProxyFlow> flow) {
    auto body = [&flow](FlowCall::Completion done) { flow->open(std::move(done)); };
    co_await FlowCall::run(body);
}

inline asio::awaitable<Bytes> read(std::shared_ptr<AppProxyTCPFlow> flow) {
    auto body = [&flow](FlowCall::ValueCompletion<Bytes> done) { flow->read(std::move(done)); };
    co_return co_await FlowCall::value<Bytes>(body);
}

inline asio::awaitable<void> write(std::shared_ptr<AppProxyTCPFlow> flow, Bytes data) {
    auto body = [&flow, &data](FlowCall::Completion done) { flow->write(std::move(data), std::move(done)); };
    co_await FlowCall::run(body);
}

inline asio::awaitable<DatagramBatch> readDatagrams(std::shared_ptr<AppProxyUDPFlow> flow) {
    auto body = [&flow](FlowCall::ValueCompletion<DatagramBatch> done) { flow->readDatagrams(std::move(done)); };
    co_return co_await FlowCall::value<DatagramBatch>(body);
}

inline asio::awaitable<void> writeDatagrams(std::shared_ptr<AppProxyUDPFlow> flow, DatagramBatch batch) {
    auto body = [&flow, &batch](FlowCall::Completion done) {
        flow->writeDatagrams(std::move(batch), std::move(done));
    };
    co_await FlowCall::run(body);
}

// Closes the read side and then the write side, both with the error or both without.
inline void closeBoth(AppProxyFlow& flow, const std::exception_ptr& error) {
    flow.closeRead(error);
    flow.closeWrite(error);
}

inline std::exception_ptr asError(const std::optional<RuleError>& error) {
    return error ? std::make_exception_ptr(*error) : nullptr;
}

}  // namespace vorlane::FlowCalls
