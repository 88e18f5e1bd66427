#pragma once
// An executor that runs one handler at a time, so that what lives on it needs no lock and no
// hop of its own when its users already run there.
#include <asio/any_io_executor.hpp>

namespace vorlane {

// `executor` itself when it already runs one handler at a time: a strand, or the plain executor
// of an io_context made for one thread (concurrency hint 1, which Asio takes as the promise that
// one thread runs it). Anything else gets a new strand of its own.
asio::any_io_executor serialExecutor(asio::any_io_executor executor);

}  // namespace vorlane
