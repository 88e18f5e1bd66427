// The two guards of an install: the signature check against the build's key, and the folder
// installer, which swaps in only a package that unpacks cleanly and holds the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QProcess>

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
    const Case cases[] = {
        {"notAnArchive", "not gzip at all"},
        {"withoutTheProgram", pack(scratch, {{"README", "no program"}})},
        {"programNotExecutable", pack(scratch, {{"vorlane", "#!/bin/sh\n"}}, false)},
        {"climbingOut", pack(scratch, {{"vorlane", "#!/bin/sh\n"}, {"../outside", "x"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(FolderUpdateInstaller::installNow(c.package, folder, "vorlane").has_value());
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
    EXPECT_FALSE(FolderUpdateInstaller::installNow(pack(scratch, {{"vorlane", "#!/bin/sh\n"}}), folder, "vorlane"));
    EXPECT_FALSE(FolderUpdateInstaller::installNow(pack(scratch, {{"vorlane", "#!/bin/sh\n"}}), scratch.file("apps/New"),
                                                   "vorlane"));
    EXPECT_TRUE(std::filesystem::exists(scratch.file("apps/New/vorlane")));
}

}  // namespace
}  // namespace vorlane
