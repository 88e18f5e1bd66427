#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "engine/model/ApplicationRule.h"
#include "engine/traffic/ProcessPathResolver.h"
#include "engine/traffic/tests/ScriptedProcessTable.h"
#include "testkit/Subprocess.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {
namespace fs = std::filesystem;
using platform::ProcessIdentity;
using platform::ProcessToken::encode;

using ScriptedTable = testing::ScriptedProcessTable;

TEST(ProcessPathResolverTest, RealChildInsideAnAppFolder) {
    testkit::TemporaryFolder dir;
    fs::create_directories(dir / "Napper");
    fs::copy_file("/bin/sleep", dir / "Napper/napper");
    fs::permissions(dir / "Napper/napper", fs::perms::owner_all);
    fs::create_symlink(dir / "Napper", dir / "Linked");
    const ApplicationRule rule{canonicalPath((dir / "Linked").string()), "Linked", "napper", {"napper"}};

    testkit::ChildProcess child({(dir / "Linked/napper").string(), "30"});
    const auto& table = platform::ProcessTable::system();
    const auto start = table.startTime(child.pid());
    ASSERT_TRUE(start);
    const auto token = encode({child.pid(), *start});

    ProcessPathResolver resolver;
    const auto path = resolver.path(token);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, canonicalPath((dir / "Napper/napper").string()));
    EXPECT_EQ(resolver.pathOfPID(child.pid()), path);
    EXPECT_EQ(ApplicationMatcher{{rule}}.decision("napper", path), ApplicationDecision::proxy);

    // The same pid with another start time is another process.
    EXPECT_EQ(resolver.path(encode({child.pid(), *start + 1})), std::nullopt);

    child.stop();
    EXPECT_EQ(resolver.path(token), path);  // still cached
    ProcessPathResolver fresh;
    EXPECT_EQ(fresh.path(token), std::nullopt);
    EXPECT_EQ(fresh.pathOfPID(child.pid()), std::nullopt);
    EXPECT_EQ(ApplicationMatcher{{rule}}.decision("napper", fresh.path(token)), ApplicationDecision::block);
}

TEST(ProcessPathResolverTest, RecycledPidReadsAsUnknown) {
    testkit::TemporaryFolder dir;
    const auto first = dir.write("first/app", "", fs::perms::owner_all);
    const auto second = dir.write("second/app", "", fs::perms::owner_all);
    ScriptedTable table;
    table.processes[4242] = {1000, first, {}};
    ProcessPathResolver resolver(table);
    const auto oldToken = encode({4242, 1000});
    EXPECT_EQ(resolver.path(oldToken), canonicalPath(first));

    // The process exits and its id goes to a newcomer.
    table.processes[4242] = {5000, second, {}};
    ProcessPathResolver fresh(table);
    EXPECT_EQ(fresh.path(oldToken), std::nullopt);
    EXPECT_EQ(fresh.path(encode({4242, 5000})), canonicalPath(second));
    EXPECT_EQ(fresh.pathOfPID(4242), canonicalPath(second));
}

TEST(ProcessPathResolverTest, TokensOfTheWrongSizeNeverReachThePlatform) {
    ScriptedTable table;
    table.processes[7] = {1, "/usr/bin/true", {}};
    ProcessPathResolver resolver(table);
    auto token = encode({7, 1});
    token.pop_back();
    EXPECT_EQ(resolver.path(token), std::nullopt);
    token.resize(33);
    EXPECT_EQ(resolver.path(token), std::nullopt);
    EXPECT_EQ(table.pathReads, 0);
    EXPECT_EQ(resolver.cacheSize(), 0u);
}

TEST(ProcessPathResolverTest, CacheIsEmptiedWholeAtItsLimitAndFailuresAreNotKept) {
    ScriptedTable table;
    for (std::int32_t pid = 1; pid <= 2049; ++pid) table.processes[pid] = {7, "/usr/bin/true", {}};
    ProcessPathResolver resolver(table);
    EXPECT_EQ(resolver.path(encode({99999, 7})), std::nullopt);
    EXPECT_EQ(resolver.cacheSize(), 0u);
    for (std::int32_t pid = 1; pid <= 2048; ++pid) ASSERT_TRUE(resolver.path(encode({pid, 7})));
    EXPECT_EQ(resolver.cacheSize(), 2048u);
    const int before = table.pathReads;
    EXPECT_TRUE(resolver.path(encode({5, 7})));  // a hit asks nothing
    EXPECT_EQ(table.pathReads, before);
    EXPECT_TRUE(resolver.path(encode({2049, 7})));
    EXPECT_EQ(resolver.cacheSize(), 1u);
}

TEST(ProcessPathResolverConcurrentTest, ManyThreadsResolveAndFillTheCache) {
    ScriptedTable table;
    for (std::int32_t pid = 1; pid <= 3000; ++pid) table.processes[pid] = {pid * 3ull, "/usr/bin/true", {}};
    ProcessPathResolver resolver(table);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (std::int32_t pid = 1 + t; pid <= 3000; pid += 2)
                if (resolver.path(encode({pid, pid * 3ull})) != "/usr/bin/true") ++wrong;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_LE(resolver.cacheSize(), ProcessPathResolver::cacheLimit);
}

}  // namespace
}  // namespace vorlane
