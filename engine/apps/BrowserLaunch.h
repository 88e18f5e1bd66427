#pragma once
// What the app needs to start a Chromium-family browser pointed at a route's local HTTP gateway,
// and to give any pinned app its time zone and interface language.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/ApplicationRule.h"

namespace vorlane::BrowserLaunch {

// Signing identifiers of Chromium-family browsers: their macOS bundle identifiers, and on Linux
// their desktop-file ids (Flatpak ids included) and executable file names.
const std::set<std::string, std::less<>>& chromiumIDs();

// Executable file names of Chromium-family browsers as they lie in their install folders.
const std::set<std::string, std::less<>>& chromiumExecutables();

// Whether the application takes Chromium command-line switches: its main signing identifier is a
// known one, or its files have the layout of a Chromium browser:
// - macOS bundle: Contents/Frameworks/<name>.framework/Versions/<version>/Helpers/ holds a
//   "... Helper (Renderer).app" (the Electron framework and the "Current" link do not count);
// - Linux install folder: it holds an executable file named like a Chromium browser
//   (`chromiumExecutables`), or it holds Chromium's "chrome_crashpad_handler" and is no Electron
//   app (Electron apps ship the same helper but keep their code in "resources/app.asar" or
//   "resources/app");
// - Linux executable: its file name is one of `chromiumExecutables`.
// Folders that cannot be read count as empty.
bool isChromium(const ApplicationRule& application);

// The four switches that send all of a browser's traffic through the gateway on 127.0.0.1:port:
// the proxy (which also takes every name lookup: the browser resolves nothing itself, only the
// loopback names of the bypass list), the bypass list, WebRTC kept to the proxy, and no QUIC.
// Chromium's host-resolver rules are not among them: the proxy already keeps every lookup off
// this machine's resolver, and Chromium shows a warning bar for that switch.
std::vector<std::string> arguments(std::uint16_t port);

// {"TZ": timeZone}.
std::map<std::string, std::string> environment(std::string_view timeZone);

// The interface language on the command line: "--lang=" and "--accept-lang=" for Chromium-family
// browsers. Other Linux programs take no language switch (an unknown option can stop them or be
// opened as a file), so they get none; `languageEnvironment` carries their language.
std::vector<std::string> languageArguments(std::string_view code, bool chromium);

// A language code an app may be launched with: a language of 2 or 3 ASCII letters, then
// optionally a script of 4 letters, then optionally a region of 2 letters or 3 digits, joined by
// "-" or "_" ("de", "pt-BR", "zh-Hans", "es-419"). Nothing else reaches a child's environment.
bool isLanguageTag(std::string_view code);

// Whether the C library has a locale of that name installed.
using LocaleCheck = bool (*)(const std::string& name);
bool localeInstalled(const std::string& name);

// The interface language for the environment of any launched app: {"LANGUAGE": code} in
// gettext's form ("pt-BR" becomes "pt_BR", the scripts "Hans" and "Hant" of Chinese become the
// regions CN and TW, other scripts are left out). When the locale "<language>_<REGION>.UTF-8"
// is installed (the language's own upper-cased code standing in for a missing region), LANG and
// LC_MESSAGES name it as well, since gettext ignores LANGUAGE under the C locale. Chromium on
// Linux reads the same variables. Empty for a code that is no language tag.
std::map<std::string, std::string> languageEnvironment(std::string_view code, LocaleCheck installed = localeInstalled);

// The first gateway port from 47100 to 47199 that is not in use, or absent when all are.
std::optional<std::uint16_t> freeGatewayPort(const std::vector<std::uint16_t>& inUse);

}  // namespace vorlane::BrowserLaunch
