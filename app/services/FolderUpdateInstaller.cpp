#include "app/services/FolderUpdateInstaller.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <QProcess>
#include <QStringList>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/services/Texts.h"

namespace vorlane {
namespace fs = std::filesystem;
namespace {

constexpr int kUnpackMilliseconds = 120000;

// Swaps two paths in one step (both exist), or moves `from` to a `to` that does not exist.
bool swapInto(const fs::path& from, const fs::path& to, bool exchange) {
    const unsigned flags = exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    return ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0;
}

// Removes the staging folder whatever happened.
struct Staging {
    fs::path path;
    ~Staging() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

std::optional<std::string> failed() { return localized("The update could not be installed"); }

// The build number the unpacked package states, absent when it states none or no number.
std::optional<std::int64_t> statedBuild(const fs::path& unpacked) {
    const fs::path file = unpacked / FolderUpdateInstaller::kBuildFile;
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(file, error))) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string text(20, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t build = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        build = build * 10 + (c - '0');
    }
    return build;
}

}  // namespace

FolderUpdateInstaller::FolderUpdateInstaller(std::string folder, std::string program, std::int64_t currentBuild,
                                             BackgroundWork& work)
    : folder_(std::move(folder)), program_(std::move(program)), currentBuild_(currentBuild), work_(work) {}

void FolderUpdateInstaller::install(std::string package, std::string /*signature*/, Done done) {
    work_.post([package = std::move(package), folder = folder_, program = program_, build = currentBuild_,
                done = std::move(done)]() mutable {
        auto error = installNow(package, folder, program, build);
        return std::function<void()>([done = std::move(done), error = std::move(error)] { done(error); });
    });
}

std::optional<std::string> FolderUpdateInstaller::installNow(const std::string& package, const std::string& folder,
                                                             const std::string& program, std::int64_t currentBuild) {
    const fs::path target = fs::path(folder).lexically_normal();
    const fs::path parent = target.parent_path();
    // Beside the folder, so that the rename stays on one file system.
    std::string staged(".");
    staged += target.filename().string();
    staged += "-update-XXXXXX";
    std::string pattern = (parent / staged).string();
    if (!::mkdtemp(pattern.data())) return failed();
    Staging staging{pattern};
    const fs::path archive = staging.path / "package.tar.gz";
    const fs::path unpacked = staging.path / "new";
    {
        std::ofstream out(archive, std::ios::binary);
        out.write(package.data(), static_cast<std::streamsize>(package.size()));
        if (!out.good()) return failed();
    }
    std::error_code error;
    fs::create_directory(unpacked, error);
    if (error) return failed();
    // GNU tar keeps every member inside the folder (no absolute names, no "..").
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("-xzf"), QString::fromStdString(archive.string()),
                                      QStringLiteral("-C"), QString::fromStdString(unpacked.string()),
                                      QStringLiteral("--no-same-owner"), QStringLiteral("--no-overwrite-dir")});
    if (!tar.waitForFinished(kUnpackMilliseconds) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
        return failed();
    }
    // A package without the program would leave no app behind.
    const fs::path newProgram = unpacked / program;
    if (!fs::is_regular_file(fs::symlink_status(newProgram, error)) || ::access(newProgram.c_str(), X_OK) != 0) {
        return failed();
    }
    // An older or the same release, however validly signed, is no update.
    const auto build = statedBuild(unpacked);
    if (!build || *build <= currentBuild) return failed();
    fs::permissions(unpacked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec, error);
    const bool exists = fs::exists(fs::symlink_status(target, error));
    if (!swapInto(unpacked, target, exists)) return failed();
    // The old app now lies in the staging folder, which goes with it.
    return std::nullopt;
}

}  // namespace vorlane
