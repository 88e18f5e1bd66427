// Sniffing the site of a flow from its first bytes: a browser-sized ClientHello whose
// server_name comes after a dozen other extensions, an ECH-carrying one, and an HTTP head.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/traffic/HostSniff.h"
#include "testkit/ClientHelloBuilder.h"

namespace {

using vorlane::Bytes;
using vorlane::testing::clientHello;
using vorlane::testing::serverNameData;

// Browser-like extensions in browser order, the server name late among them.
Bytes browserHello(bool withECH) {
    std::vector<vorlane::testing::Extension> extensions = {
        {0x0A0A, {}}, {0x0017, {}}, {0xFF01, {0}}, {0x000A, Bytes(10, 0x1D)}, {0x000B, {1, 0}},
        {0x0023, {}}, {0x0010, Bytes(14, 'h')}, {0x0005, {1, 0, 0, 0, 0}}, {0x000D, Bytes(18, 4)},
        {0x0012, {}}, {0x0033, Bytes(43, 0x42)}, {0x002D, {1, 1}}, {0x002B, Bytes(7, 3)}, {0x001B, {2, 0, 2}},
        {0x4469, Bytes(5, 'h')}};
    if (withECH) extensions.push_back({0xFE0D, Bytes(250, 0xEC)});
    // GCC 12 at -O3 follows the first push_back into the empty vector of serverNameData through
    // its reallocation and reports "writing 1 byte into a region of size 0"; push_back writes
    // into the storage it has just allocated (the sanitized sniffing tests run this clean).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
    extensions.push_back({0, serverNameData("www.shop.sample.test")});
#pragma GCC diagnostic pop
    extensions.push_back({0x0015, Bytes(200, 0)});  // padding
    return clientHello(extensions);
}

void BM_SniffClientHello(benchmark::State& state) {
    const Bytes hello = browserHello(false);
    for (auto _ : state) {
        auto missing = vorlane::HostSniff::missingRecordBytes(hello);
        auto host = vorlane::HostSniff::host(hello);
        benchmark::DoNotOptimize(missing);
        benchmark::DoNotOptimize(host);
    }
    state.SetLabel(std::to_string(hello.size()) + " bytes");
}
BENCHMARK(BM_SniffClientHello);

void BM_SniffClientHelloWithECHCheck(benchmark::State& state) {
    const Bytes hello = browserHello(true);
    for (auto _ : state) {
        auto host = vorlane::HostSniff::host(hello);
        bool ech = vorlane::HostSniff::hasEncryptedClientHello(hello);
        benchmark::DoNotOptimize(host);
        benchmark::DoNotOptimize(ech);
    }
    state.SetLabel(std::to_string(hello.size()) + " bytes");
}
BENCHMARK(BM_SniffClientHelloWithECHCheck);

void BM_SniffHTTPHead(benchmark::State& state) {
    const std::string head =
        "GET /catalogue/item?id=12345 HTTP/1.1\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"
        "Accept: text/html,application/xhtml+xml\r\nAccept-Language: en-GB,en;q=0.9\r\n"
        "Accept-Encoding: gzip, deflate\r\nConnection: keep-alive\r\nHost: www.shop.sample.test:8080\r\n\r\n";
    const Bytes bytes(head.begin(), head.end());
    for (auto _ : state) {
        auto host = vorlane::HostSniff::host(bytes);
        benchmark::DoNotOptimize(host);
    }
}
BENCHMARK(BM_SniffHTTPHead);

}  // namespace

BENCHMARK_MAIN();
