#include "engine/exitcheck/HttpClient.h"

namespace vorlane {

asio::awaitable<HttpResponse> HttpClient::fetch(HttpRequest request) {
    std::vector<HttpRequest> one;
    one.push_back(std::move(request));
    auto results = co_await fetchAll(std::move(one));
    if (auto* error = std::get_if<HttpError>(&results.front())) throw *error;
    co_return std::get<HttpResponse>(std::move(results.front()));
}

}  // namespace vorlane
