// The divert as the kernel holds it, with the engine's tick in the test's hand: the provider with
// the real Linux flow source, in a network namespace of the test's own. A policy rule that
// another program deleted makes the status say "not diverting", naming it, until the next tick
// puts it back and logs it; a guard dropped with a firewall's whole ruleset (which only the
// daemon's own tables survive) comes back at the same tick, holding what the rules claim again.
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <string>
#include <thread>

#include "extension/linux/LinuxFlowSource.h"
#include "extension/tests/ProviderHarness.h"
#include "extension/tests/TestStates.h"
#include "platform/linux/tests/InChild.h"
#include "testkit/Subprocess.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;

// A shell command line in the test's namespace; what it printed.
std::string run(const std::string& command) { return testkit::runCommand({"sh", "-c", command}).output; }

// A proxied site: its names are claimed, so the guard holds their lookups too.
EngineState proxiedSite() {
    EngineState state;
    const auto proxy = testsupport::proxyAt(1, 1080);
    state.profile.proxies.push_back(proxy);
    state.profile.sites.push_back(testsupport::siteRule(2, "proxied.example.test", AppMode::proxy, proxy.id));
    return state;
}

// In a child in a network namespace of its own: the provider with the Linux flow source, which
// tells pinned processes apart (and keeps a guard) where asked to and where it can. "ok", or
// what went wrong.
std::string lossesArePutBackAtTheTick(bool tellApart) {
    if (::unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace";
    if (run("ip link set lo up && echo up") != "up\n") return "no loopback";
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread thread([&] { io.run(); });
    LinuxFlowSourceOptions sourceOptions;
    sourceOptions.tellProcessesApart = tellApart;
    LinuxFlowSource source(io.get_executor(), sourceOptions);
    std::string failure;
    {
        testsupport::HarnessOptions options;
        options.source = &source;
        testsupport::ProviderHarness harness(options);
        failure = [&]() -> std::string {
            if (auto error = harness.start()) return "start: " + *error;
            if (harness.send(EngineRequest(EngineRequest::Command::apply, proxiedSite())).error) return "apply refused";
            // Where the kernel programs cannot be loaded, every flow is diverted and there is
            // no guard: the policy rule is put back alone.
            const bool guarded = source.tellsProcessesApart();
            const auto whole = harness.status();
            if (whole.diverting != true || whole.divertMissing) return "not diverting after the start";

            // Another program deletes the policy rule; a firewall flushes the whole ruleset.
            run("ip -4 rule del fwmark 0x5601 table 7108; nft flush ruleset");
            const auto broken = harness.status();
            if (broken.diverting != false) return "still diverting without its policy rule";
            if (broken.divertMissing != std::vector<std::string>{"the IPv4 policy rule"})
                return "missing: " + (broken.divertMissing ? std::to_string(broken.divertMissing->size()) : "none");

            harness.queue.tick();
            if (!testsupport::eventually([&] { return harness.status().diverting == true; }, 10s))
                return "not put back after the tick";
            // Logged once the pieces are back (the status may read them a moment before).
            const std::string putBack = std::string("the kernel had lost part of the divert; put back: the IPv4 policy rule") +
                                        (guarded ? ", the nftables table inet vorlane_guard" : "");
            if (!testsupport::eventually([&] { return harness.log.count(putBack) == 1; }, 10s))
                return "the log says: " + harness.log.text();
            if (run("ip -4 rule").find("fwmark 0x5601 lookup 7108") == std::string::npos) return "no rule";
            // The guard came back empty, and holds the claimed names again.
            if (guarded && !testsupport::eventually(
                               [] {
                                   return run("nft list set inet vorlane_guard claimednames").find("elements = { 53 }") !=
                                          std::string::npos;
                               },
                               10s))
                return "the guard holds no names: " + run("nft list set inet vorlane_guard claimednames");
            return {};
        }();
    }
    source.stop();
    work.reset();
    io.stop();
    thread.join();
    return failure.empty() ? "ok" : failure;
}

TEST(DivertRepairTest, WhatTheKernelLostReadsAsNotDivertingUntilTheNextTickPutsItBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    // With the kernel programs (and a guard, where they load), and without them, as on a kernel
    // that refuses them: every flow diverted, no guard.
    for (const bool tellApart : {true, false}) {
        SCOPED_TRACE(tellApart ? "with the kernel programs" : "diverting every flow");
        EXPECT_EQ(platform::testing::inChild([tellApart] { return lossesArePutBackAtTheTick(tellApart); }, 60), "ok");
    }
}

}  // namespace
}  // namespace vorlane
