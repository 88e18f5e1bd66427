#pragma once
// The parts of a freedesktop.org desktop entry (*.desktop) that identify an application: its
// name, its icon, whether it is an application shown in menus, and the program its Exec line
// starts. The Exec line is only read, never run.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

struct DesktopEntry {
    std::optional<std::string> name;  // the untranslated Name=
    std::optional<std::string> exec;  // Exec= with the string escapes (\s \n \t \r \\) resolved
    std::optional<std::string> type;  // Type= ("Application", "Link", "Directory")
    std::optional<std::string> icon;  // Icon=: a name of the icon theme, or an absolute file path
    std::optional<std::string> path;  // Path=: the folder the program runs in
    bool noDisplay = false;           // NoDisplay=true: installed, but kept out of menus
    bool hidden = false;              // Hidden=true: counts as deleted

    // An application that menus show: Type=Application, neither NoDisplay nor Hidden.
    bool isShownApplication() const { return type == "Application" && !noDisplay && !hidden; }

    // The keys of the [Desktop Entry] group; absent when the text has no such group first.
    static std::optional<DesktopEntry> parse(std::string_view contents);

    // The arguments of an Exec value: split at spaces, double quotes removed with their
    // escapes, field codes (%f, %U, %i, ...) dropped and "%%" turned into "%". Absent when the
    // quoting is broken.
    static std::optional<std::vector<std::string>> execArguments(std::string_view exec);

    // The desktop-file ID: the path below the nearest "applications" folder with "/" turned
    // into "-", without ".desktop" (kde4/foo.desktop becomes "kde4-foo"); a file outside such
    // a folder is named by its file name alone.
    static std::string fileID(const std::filesystem::path& file);
};

}  // namespace vorlane
