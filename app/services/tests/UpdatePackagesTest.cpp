// The guards of an install: the signature check against the build's key, the folder installer,
// which swaps in only a newer package that unpacks cleanly and holds the program, and the root
// helper that installs a .deb.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <QFile>
#include <QProcess>
#include <QTest>
#include <QXmlStreamReader>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/services/DebUpdateInstaller.h"
#include "app/services/FolderUpdateInstaller.h"
#include "app/services/UpdateSignature.h"
#include "app/testing/TestSigningKey.h"
#include "engine/support/InstallPaths.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using testing::TestSigningKey;

TEST(UpdateKeyTest, OnlyAWholeEd25519KeyIsAKey) {
    const TestSigningKey signer;
    const std::string key = signer.publicBase64();
    struct Case {
        const char* name;
        std::string text;
        bool key;
    };
    const Case cases[] = {
        {"real", key, true},
        {"empty", "", false},
        {"notBase64", "not a key at all", false},
        {"cutShort", key.substr(0, key.size() - 4), false},
        {"withALineBreak", key.substr(0, 20) + "\n" + key.substr(20), false},
        {"oneByteShort", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", false},
        {"oneByteLong", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UpdateKey::fromBase64(c.text).has_value(), c.key);
    }
}

TEST(UpdateKeyTest, APackageVerifiesOnlyAsSignedByTheKeysOwner) {
    const TestSigningKey signer;
    const auto key = UpdateKey::fromBase64(signer.publicBase64());
    ASSERT_TRUE(key);
    const std::string package = "the package bytes";
    const std::string signature = signer.sign(package);
    struct Case {
        const char* name;
        std::string package;
        std::string signature;
        bool verifies;
    };
    const Case cases[] = {
        {"signed", package, signature, true},
        {"oneByteChanged", "the package bytez", signature, false},
        {"oneByteMore", package + " ", signature, false},
        {"anotherKeysSignature", package, TestSigningKey().sign(package), false},
        {"signatureCut", package, signature.substr(0, 40), false},
        {"signatureNotBase64", package, "#" + signature.substr(1), false},
        {"noSignature", package, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(key->verifies(c.package, c.signature), c.verifies);
    }
}

// Packs `files` (relative name -> content) into a .tar.gz; names may climb out with "..".
std::string pack(const testkit::TemporaryFolder& scratch, const std::vector<std::pair<std::string, std::string>>& files,
                 bool executable = true) {
    const auto content = scratch / "content" / "inner";
    std::filesystem::remove_all(scratch / "content");
    std::filesystem::create_directories(content);
    QStringList names;
    for (const auto& [name, text] : files) {
        const auto path = (content / name).lexically_normal();
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
        if (executable) std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        names << QString::fromStdString(name);
    }
    const auto archive = scratch / "package.tar.gz";
    QProcess tar;
    // (-P keeps a leading "../" in a member's name, as a hostile package would carry it.)
    QStringList arguments{"-P", "-czf", QString::fromStdString(archive.string()), "-C",
                          QString::fromStdString(content.string())};
    tar.start("tar", arguments + names);
    tar.waitForFinished();
    std::ifstream in(archive, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FolderUpdateInstallerTest, AFaultyPackageLeavesTheFolderAsItWas) {
    testkit::TemporaryFolder scratch;
    const std::string folder = scratch.file("apps/Vorlane");
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/vorlane") << "old";
    struct Case {
        const char* name;
        std::string package;
    };
    const std::pair<std::string, std::string> program{"vorlane", "#!/bin/sh\n"};
    const std::pair<std::string, std::string> newer{FolderUpdateInstaller::kBuildFile, "61\n"};
    // The running build is 60: a package must state a build above it.
    const Case cases[] = {
        {"notAnArchive", "not gzip at all"},
        {"withoutTheProgram", pack(scratch, {{"README", "no program"}, newer})},
        {"programNotExecutable", pack(scratch, {program, newer}, false)},
        {"climbingOut", pack(scratch, {program, newer, {"../outside", "x"}})},
        {"olderBuild", pack(scratch, {program, {FolderUpdateInstaller::kBuildFile, "59\n"}})},
        {"sameBuild", pack(scratch, {program, {FolderUpdateInstaller::kBuildFile, "60"}})},
        {"noBuild", pack(scratch, {program})},
        {"buildNotANumber", pack(scratch, {program, {FolderUpdateInstaller::kBuildFile, "61 or so"}})},
        {"buildTooLong", pack(scratch, {program, {FolderUpdateInstaller::kBuildFile, std::string(40, '9')}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(FolderUpdateInstaller::installNow(c.package, folder, "vorlane", 60).has_value());
        std::ifstream in(folder + "/vorlane");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
        EXPECT_FALSE(std::filesystem::exists(scratch.file("apps/outside")));
        // No staging folder is left behind.
        std::vector<std::string> beside;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.file("apps"))) {
            beside.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(beside, std::vector<std::string>{"Vorlane"});
    }
    // A sound one goes in; a folder that did not exist yet is made.
    EXPECT_FALSE(FolderUpdateInstaller::installNow(pack(scratch, {program, newer}), folder, "vorlane", 60));
    EXPECT_FALSE(FolderUpdateInstaller::installNow(pack(scratch, {program, newer}), scratch.file("apps/New"),
                                                   "vorlane", 60));
    EXPECT_TRUE(std::filesystem::exists(scratch.file("apps/New/vorlane")));
}

}  // namespace
}  // namespace vorlane

// --- a .deb through the real update helper, as root --------------------------------------------

namespace vorlane {
namespace {

// A .deb of `name` at `version` built by dpkg-deb.
std::string debianPackage(const testkit::TemporaryFolder& scratch, const std::string& name,
                          const std::string& version = "1.5") {
    const auto tree = scratch / ("tree-" + name + "-" + version);
    std::filesystem::create_directories(tree / "DEBIAN");
    std::ofstream(tree / "DEBIAN" / "control") << "Package: " << name << "\nVersion: " << version
                                               << "\nArchitecture: all\nMaintainer: t <t@example.com>\n"
                                                  "Description: test\n";
    const auto file = scratch / (name + "-" + version + ".deb");
    QProcess build;
    build.start("dpkg-deb", {"--build", QString::fromStdString(tree.string()), QString::fromStdString(file.string())});
    build.waitForFinished();
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The system's package tools stand in: apt-get records what it was given and what that file
// holds; dpkg-query says Vorlane 1.4 is installed.
class DebUpdateInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
        installer = scratch.write("apt-get",
                                  "#!/bin/sh\nfor last; do :; done\necho \"$*\" >> \"$(dirname \"$0\")/calls\"\n"
                                  "dpkg-deb --field \"$last\" Package >> \"$(dirname \"$0\")/calls\"\n",
                                  std::filesystem::perms(0755));
        query = scratch.write("dpkg-query", "#!/bin/sh\nprintf '1.4'\n", std::filesystem::perms(0755));
        ::setenv("VORLANE_APT_GET", installer.c_str(), 1);
        ::setenv("VORLANE_DPKG_QUERY", query.c_str(), 1);
        ::setenv("VORLANE_HELPER_UPDATE_KEY", vendor.publicBase64().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("VORLANE_HELPER_UPDATE_KEY");
        ::unsetenv("VORLANE_APT_GET");
        ::unsetenv("VORLANE_DPKG_QUERY");
    }

    // What the stand-in installer was given, emptied for the next run.
    std::string takeCalls() {
        std::string calls;
        {
            std::ifstream in(scratch / "calls");
            calls.assign(std::istreambuf_iterator<char>(in), {});
        }
        std::filesystem::remove(scratch / "calls");
        return calls;
    }

    struct Run {
        int code = -1;
        std::string error;
    };
    // The helper run directly on `path`, as the app runs it through pkexec.
    Run runHelper(const std::string& path, const std::string& signature) {
        QProcess helper;
        helper.start(VORLANE_UPDATE_HELPER,
                     {"install-deb", QString::fromStdString(path), QString::fromStdString(signature)});
        if (!helper.waitForFinished(60000)) {
            helper.kill();
            helper.waitForFinished();
            return {};
        }
        return {helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1,
                helper.readAllStandardError().toStdString()};
    }

    testkit::TemporaryFolder scratch;
    std::string installer;
    std::string query;
    const TestSigningKey vendor;
};

// The helper trusts no caller for what a package holds: it installs only a .deb of the vorlane
// package whose signature verifies against the build's key and whose own version is newer than
// the installed one, whoever asked and whatever the feed said.
TEST_F(DebUpdateInstallerTest, InstallsOnlyANewerSignedPackageOfVorlane) {
    const TestSigningKey stranger;
    const std::string ours = debianPackage(scratch, "vorlane");
    const std::string older = debianPackage(scratch, "vorlane", "1.3");
    const std::string same = debianPackage(scratch, "vorlane", "1.4");
    const std::string other = debianPackage(scratch, "other");
    struct Case {
        const char* name;
        std::string key;  // the build's key; empty: a build that takes no updates
        std::string package;
        std::string signature;
        bool installed;
    };
    const Case cases[] = {
        {"ours, signed", vendor.publicBase64(), ours, vendor.sign(ours), true},
        {"signed by another key", vendor.publicBase64(), ours, stranger.sign(ours), false},
        {"signature of other bytes", vendor.publicBase64(), ours, vendor.sign(ours + "x"), false},
        {"signature cut short", vendor.publicBase64(), ours, vendor.sign(ours).substr(0, 40), false},
        {"signature not base64", vendor.publicBase64(), ours, "not base64!", false},
        {"no key in the build", "", ours, vendor.sign(ours), false},
        {"another package, signed", vendor.publicBase64(), other, vendor.sign(other), false},
        {"not a deb, signed", vendor.publicBase64(), "not a package", vendor.sign("not a package"), false},
        {"an older release, signed", vendor.publicBase64(), older, vendor.sign(older), false},
        {"the installed release, signed", vendor.publicBase64(), same, vendor.sign(same), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.key.empty()) {
            ::unsetenv("VORLANE_HELPER_UPDATE_KEY");
        } else {
            ::setenv("VORLANE_HELPER_UPDATE_KEY", c.key.c_str(), 1);
        }
        DebUpdateInstaller deb(VORLANE_UPDATE_HELPER, "");
        std::optional<std::optional<std::string>> result;
        deb.install(c.package, c.signature, [&result](std::optional<std::string> error) { result = error; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
        EXPECT_EQ(!result->has_value(), c.installed);
        const std::string calls = takeCalls();
        if (c.installed) {
            // A copy of root's own, still the package handed over.
            EXPECT_TRUE(calls.starts_with("install -y --no-install-recommends /")) << calls;
            EXPECT_TRUE(calls.ends_with("\nvorlane\n")) << calls;
        } else {
            EXPECT_EQ(calls, "");
        }
    }
    // Without Vorlane installed from a package there is nothing to compare with: refused.
    ::setenv("VORLANE_HELPER_UPDATE_KEY", vendor.publicBase64().c_str(), 1);
    const std::string none = scratch.write("dpkg-query-none", "#!/bin/sh\nexit 1\n", std::filesystem::perms(0755));
    ::setenv("VORLANE_DPKG_QUERY", none.c_str(), 1);
    const std::string file = scratch.write("ours.deb", ours);
    EXPECT_NE(runHelper(file, vendor.sign(ours)).code, 0);
    EXPECT_EQ(takeCalls(), "");
}

// The path is the caller's: whatever it names (a link, a pipe, a device, a huge file), the helper
// neither follows it nor waits on it nor reads more than the limit, and says why it refused.
TEST_F(DebUpdateInstallerTest, TakesOnlyAPlainFileOfBoundedSizeAtThePathItself) {
    const std::string ours = debianPackage(scratch, "vorlane");
    const std::string signature = vendor.sign(ours);
    const std::string real = scratch.write("real.deb", ours);
    std::filesystem::create_symlink("/dev/zero", scratch / "zero.deb");
    std::filesystem::create_symlink(real, scratch / "link.deb");
    ASSERT_EQ(::mkfifo((scratch / "pipe.deb").c_str(), 0600), 0);
    std::filesystem::create_directory(scratch / "folder.deb");
    // The endless device itself, under a name of the caller's.
    ASSERT_EQ(::mknod((scratch / "device.deb").c_str(), S_IFCHR | 0600, ::makedev(1, 5)), 0);
    // Sparse: one byte above the limit costs no disk.
    {
        std::ofstream big(scratch / "big.deb", std::ios::binary);
        big.seekp(128 * 1024 * 1024);
        big.put('x');
    }
    struct Case {
        const char* name;
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {"a link to a device", scratch.file("zero.deb"), "symbolic links"},
        {"a link to a signed package", scratch.file("link.deb"), "symbolic links"},
        {"a named pipe", scratch.file("pipe.deb"), "not a plain file"},
        {"a folder", scratch.file("folder.deb"), "not a plain file"},
        {"a device", scratch.file("device.deb"), "not a plain file"},
        {"nothing there", scratch.file("missing.deb"), "No such file"},
        {"above the size limit", scratch.file("big.deb"), "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Run run = runHelper(c.path, signature);
        EXPECT_EQ(run.code, 1) << run.error;
        EXPECT_NE(run.error.find(c.reason), std::string::npos) << run.error;
        EXPECT_EQ(takeCalls(), "");
    }
    // The same package at a plain path goes in.
    const Run run = runHelper(real, signature);
    EXPECT_EQ(run.code, 0) << run.error;
    EXPECT_TRUE(takeCalls().ends_with("\nvorlane\n"));
}

// A caller swaps the path between a plain file and a link while the helper runs: the file is a
// package the key never signed, the link leads to one it did. Were the path checked first and
// opened again later, some run would check the plain file and copy through the link; opened once
// without following links, no run installs anything.
TEST_F(DebUpdateInstallerTest, ALinkSwappedInDuringTheRunIsNeverFollowed) {
    const std::string ours = debianPackage(scratch, "vorlane");
    const std::string signature = vendor.sign(ours);
    const std::string signedPackage = scratch.write("signed.deb", ours);
    std::string unsignedPackage = ours;
    unsignedPackage[unsignedPackage.size() / 2] ^= 0x20;
    const std::string path = scratch.write("offered.deb", unsignedPackage);
    const std::string spare = scratch.file("spare.deb");
    std::filesystem::create_symlink(signedPackage, spare);
    std::atomic<bool> stop = false;
    std::thread swapper([&] {
        while (!stop) ::syscall(SYS_renameat2, AT_FDCWD, path.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
    });
    int installs = 0;
    for (int run = 0; run < 30; ++run) {
        runHelper(path, signature);
        if (!takeCalls().empty()) ++installs;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(installs, 0);
}

// The update helper has a polkit action of its own that asks an administrator every time; only
// the service helper's verbs, which take nothing from the caller, may keep an answer.
TEST(UpdatePolicyTest, TheUpdateHelperAsksEveryTime) {
    QFile file(VORLANE_SERVICE_POLICY);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    std::map<std::string, std::vector<std::string>> answersByProgram;
    std::vector<std::string> answers;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        const QString name = xml.name().toString();
        if (name == "action") answers.clear();
        if (name == "allow_any" || name == "allow_inactive" || name == "allow_active") {
            answers.push_back(xml.readElementText().toStdString());
        }
        if (name == "annotate" && xml.attributes().value("key") == QLatin1String("org.freedesktop.policykit.exec.path")) {
            answersByProgram[xml.readElementText().toStdString()] = answers;
        }
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    ASSERT_EQ(answersByProgram.size(), 2u);
    const std::string update(InstallPaths::kUpdateHelper);
    ASSERT_TRUE(answersByProgram.contains(update));
    EXPECT_EQ(answersByProgram[update], (std::vector<std::string>{"auth_admin", "auth_admin", "auth_admin"}));
    ASSERT_TRUE(answersByProgram.contains(std::string(InstallPaths::kServiceHelper)));
}

}  // namespace
}  // namespace vorlane
