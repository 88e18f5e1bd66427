// Sniffing the site of a flow from its first bytes: a browser-sized ClientHello whose
// server_name comes after a dozen other extensions, an ECH-carrying one, and an HTTP head.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/traffic/HostSniff.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

Bytes browserHello(bool withECH) {
    std::vector<std::pair<std::uint16_t, Bytes>> extensions = {
        {0x0A0A, {}}, {0x0017, {}}, {0xFF01, {0}}, {0x000A, Bytes(10, 0x1D)}, {0x000B, {1, 0}},
        {0x0023, {}}, {0x0010, Bytes(14, 'h')}, {0x0005, {1, 0, 0, 0, 0}}, {0x000D, Bytes(18, 4)},
        {0x0012, {}}, {0x0033, Bytes(43, 0x42)}, {0x002D, {1, 1}}, {0x002B, Bytes(7, 3)}, {0x001B, {2, 0, 2}},
        {0x4469, Bytes(5, 'h')}};
    if (withECH) extensions.push_back({0xFE0D, Bytes(250, 0xEC)});
    const std::string name = "www.shop.sample.test";
    Bytes sni;
    put16(sni, name.size() + 3);
    sni.push_back(0);
    put16(sni, name.size());
    sni.insert(sni.end(), name.begin(), name.end());
    extensions.push_back({0, sni});
    extensions.push_back({0x0015, Bytes(200, 0)});  // padding

    Bytes body = {3, 3};
    body.insert(body.end(), 32, 0x5A);
    body.push_back(32);
    body.insert(body.end(), 32, 0x11);
    put16(body, 32);
    body.insert(body.end(), 32, 0x13);
    body.push_back(1);
    body.push_back(0);
    Bytes all;
    for (const auto& [type, data] : extensions) {
        put16(all, type);
        put16(all, data.size());
        all.insert(all.end(), data.begin(), data.end());
    }
    put16(body, all.size());
    body.insert(body.end(), all.begin(), all.end());
    Bytes record = {22, 3, 1};
    put16(record, body.size() + 4);
    record.push_back(1);
    record.push_back(0);
    put16(record, body.size());
    record.insert(record.end(), body.begin(), body.end());
    return record;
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
