// The two guards of an install: the signature check against the build's key, and the folder
// installer, which swaps in only a newer package that unpacks cleanly and holds the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QProcess>
#include <QTest>
#include <unistd.h>

#include "app/services/DebUpdateInstaller.h"
#include "app/services/FolderUpdateInstaller.h"
#include "app/services/UpdateSignature.h"
#include "app/testing/TestSigningKey.h"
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

// --- a .deb through the real service helper, as root --------------------------------------------

namespace vorlane {
namespace {

// A .deb of `name` built by dpkg-deb.
std::string debianPackage(const testkit::TemporaryFolder& scratch, const std::string& name) {
    const auto tree = scratch / ("tree-" + name);
    std::filesystem::create_directories(tree / "DEBIAN");
    std::ofstream(tree / "DEBIAN" / "control") << "Package: " << name
                                               << "\nVersion: 1.5\nArchitecture: all\nMaintainer: t <t@example.com>\n"
                                                  "Description: test\n";
    const auto file = scratch / (name + ".deb");
    QProcess build;
    build.start("dpkg-deb", {"--build", QString::fromStdString(tree.string()), QString::fromStdString(file.string())});
    build.waitForFinished();
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The helper trusts no caller for what a package holds: it installs only a .deb of the vorlane
// package whose signature verifies against the build's key, whoever asked.
TEST(DebUpdateInstallerTest, TheHelperInstallsOnlyASignedPackageOfVorlane) {
    if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
    testkit::TemporaryFolder scratch;
    // The system's installer stands in: it records what it was given and what that file holds.
    const std::string installer = scratch.write(
        "apt-get", "#!/bin/sh\nfor last; do :; done\necho \"$*\" >> \"$(dirname \"$0\")/calls\"\n"
                   "dpkg-deb --field \"$last\" Package >> \"$(dirname \"$0\")/calls\"\n",
        std::filesystem::perms(0755));
    ::setenv("VORLANE_APT_GET", installer.c_str(), 1);
    const TestSigningKey vendor, stranger;
    const std::string ours = debianPackage(scratch, "vorlane");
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(scratch / "calls");
        if (c.key.empty()) {
            ::unsetenv("VORLANE_HELPER_UPDATE_KEY");
        } else {
            ::setenv("VORLANE_HELPER_UPDATE_KEY", c.key.c_str(), 1);
        }
        DebUpdateInstaller deb(VORLANE_SERVICE_HELPER, "");
        std::optional<std::optional<std::string>> result;
        deb.install(c.package, c.signature, [&result](std::optional<std::string> error) { result = error; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
        EXPECT_EQ(!result->has_value(), c.installed);
        std::ifstream in(scratch / "calls");
        const std::string calls(std::istreambuf_iterator<char>(in), {});
        if (c.installed) {
            // A copy of root's own, still the package handed over.
            EXPECT_TRUE(calls.starts_with("install -y --no-install-recommends /")) << calls;
            EXPECT_TRUE(calls.ends_with("\nvorlane\n")) << calls;
        } else {
            EXPECT_EQ(calls, "");
        }
    }
    ::unsetenv("VORLANE_HELPER_UPDATE_KEY");
    ::unsetenv("VORLANE_APT_GET");
}

}  // namespace
}  // namespace vorlane
