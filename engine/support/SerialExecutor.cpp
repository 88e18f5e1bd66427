#include "engine/support/SerialExecutor.h"

#include <typeinfo>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

namespace vorlane {
namespace {

// Asio's target() casts without looking at the type: it is asked first.
template <class Executor>
const Executor* targetOf(const asio::any_io_executor& executor) {
    return executor.target_type() == typeid(Executor) ? executor.target<Executor>() : nullptr;
}

}  // namespace

asio::any_io_executor serialExecutor(asio::any_io_executor executor) {
    if (targetOf<asio::strand<asio::any_io_executor>>(executor) ||
        targetOf<asio::strand<asio::io_context::executor_type>>(executor))
        return executor;
    if (const auto* plain = targetOf<asio::io_context::executor_type>(executor)) {
        // The hint is kept only by the context's scheduler; Asio has no public way to read it.
        if (asio::use_service<asio::detail::scheduler>(plain->context()).concurrency_hint() == 1) return executor;
    }
    return asio::make_strand(std::move(executor));
}

}  // namespace vorlane
