#pragma once
// The chosen interface language: one of the app's eight, or (the empty code) the system's
// preferred one. Resolving it installs the language's string table and locale for `localized`.
#include <string>
#include <string_view>
#include <vector>

#include <QLocale>
#include <QObject>

#include "app/services/SettingsStore.h"

namespace vorlane {

struct LanguageChoice {
    std::string code;
    std::string name;  // in its own language
};

class AppLanguage final : public QObject {
    Q_OBJECT
public:
    // The settings key of the choice: an array holding the one chosen code.
    static constexpr std::string_view kSettingsKey = "AppleLanguages";

    // `resources`: the folder holding one "<code>.lproj/Localizable.strings" per language.
    // `systemPreferences`: the system's preferred languages, best first ("de-DE", "zh_CN", ...).
    // `systemLocale`: the locale whose region and other settings the chosen language keeps.
    AppLanguage(SettingsStore& settings, std::string resources, std::vector<std::string> systemPreferences,
                QLocale systemLocale = QLocale::system(), QObject* parent = nullptr);

    static const std::vector<LanguageChoice>& choices();
    // The folder of the string tables built into the app.
    static std::string builtInResources();
    // The system's preferred languages from the environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
    static std::vector<std::string> systemPreferencesFromEnvironment();

    const std::string& code() const { return code_; }
    const QLocale& locale() const { return locale_; }
    // The language whose table is in use ("en" when nothing matched).
    const std::string& resolvedLanguage() const { return resolved_; }

    // Stores the choice ("" follows the system) and resolves it at once.
    void choose(const std::string& code);
    void resolve();

    // The best of `available` for the preferences, or "" when none matches.
    static std::string preferredLocalization(const std::vector<std::string>& available,
                                             const std::vector<std::string>& preferences);

signals:
    void codeChanged();
    void localeChanged();

private:
    std::vector<std::string> availableLanguages() const;

    SettingsStore& settings_;
    std::string resources_;
    std::vector<std::string> systemPreferences_;
    QLocale systemLocale_;
    std::string code_;
    std::string resolved_;
    QLocale locale_;
};

}  // namespace vorlane
