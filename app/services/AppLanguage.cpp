#include "app/services/AppLanguage.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <QDir>
#include <QFile>

#include "app/services/Texts.h"
#include "engine/support/Text.h"

namespace vorlane {
namespace {

// "de_DE.UTF-8" -> "de-DE"; "" for the C locale.
std::string normalizedTag(std::string tag) {
    if (const auto dot = tag.find_first_of(".@"); dot != std::string::npos) tag.resize(dot);
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (tag == "C" || tag == "POSIX") return {};
    return tag;
}

std::string baseLanguage(const std::string& tag) { return text::asciiLower(tag.substr(0, tag.find('-'))); }

// The app's own name for a preference: Chinese in simplified script is "zh-Hans".
std::string appLanguageFor(const std::string& tag) {
    const std::string base = baseLanguage(tag);
    if (base != "zh") return base;
    const std::string lower = text::asciiLower(tag);
    const bool traditional = lower.find("hant") != std::string::npos || lower.find("-tw") != std::string::npos ||
                             lower.find("-hk") != std::string::npos || lower.find("-mo") != std::string::npos;
    return traditional ? "zh-Hant" : "zh-Hans";
}

std::shared_ptr<const StringsTable> loadTable(const std::string& resources, const std::string& language) {
    QFile file(QString::fromStdString(resources + "/" + language + ".lproj/Localizable.strings"));
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    const QByteArray bytes = file.readAll();
    auto table = StringsTable::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!table) return nullptr;
    return std::make_shared<const StringsTable>(std::move(*table));
}

QLocale localeFor(const std::string& language, const QLocale& system) {
    const QLocale named(QString::fromStdString(language));
    return QLocale(named.language(), named.script(), system.territory());
}

}  // namespace

AppLanguage::AppLanguage(SettingsStore& settings, std::string resources, std::vector<std::string> systemPreferences,
                         QLocale systemLocale, QObject* parent)
    : QObject(parent), settings_(settings), resources_(std::move(resources)),
      systemPreferences_(std::move(systemPreferences)), systemLocale_(std::move(systemLocale)), locale_(systemLocale_) {
    if (const auto stored = settings_.value(kSettingsKey);
        stored && stored->is_array() && !stored->empty() && stored->front().is_string()) {
        bool allTexts = std::all_of(stored->begin(), stored->end(), [](const Json& v) { return v.is_string(); });
        if (allTexts) code_ = stored->front().get<std::string>();
    }
    resolve();
}

const std::vector<LanguageChoice>& AppLanguage::choices() {
    static const std::vector<LanguageChoice> list{
        {"en", "English"}, {"de", "Deutsch"},  {"fr", "Français"},   {"es", "Español"},
        {"zh-Hans", "简体中文"}, {"ja", "日本語"}, {"uk", "Українська"}, {"ru", "Русский"},
    };
    return list;
}

std::string AppLanguage::builtInResources() { return ":/vorlane"; }

std::vector<std::string> AppLanguage::systemPreferencesFromEnvironment() {
    std::vector<std::string> out;
    const auto add = [&out](std::string tag) {
        tag = normalizedTag(std::move(tag));
        if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
    };
    // LANGUAGE is a list and counts only beside a locale other than C.
    const char* all = std::getenv("LC_ALL");
    const char* messages = std::getenv("LC_MESSAGES");
    const char* lang = std::getenv("LANG");
    const char* locale = all && *all ? all : messages && *messages ? messages : lang;
    if (const char* list = std::getenv("LANGUAGE"); list && *list && locale && !normalizedTag(locale).empty()) {
        std::string rest = list;
        for (std::size_t start = 0; start <= rest.size();) {
            const auto end = rest.find(':', start);
            add(rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    if (locale) add(locale);
    return out;
}

std::string AppLanguage::preferredLocalization(const std::vector<std::string>& available,
                                               const std::vector<std::string>& preferences) {
    const auto find = [&available](const std::string& wanted) -> std::string {
        for (const auto& language : available) {
            if (text::asciiLower(language) == text::asciiLower(wanted)) return language;
        }
        return {};
    };
    for (const auto& preference : preferences) {
        const std::string tag = normalizedTag(preference);
        if (tag.empty()) continue;
        if (auto exact = find(tag); !exact.empty()) return exact;
        if (auto own = find(appLanguageFor(tag)); !own.empty()) return own;
    }
    return {};
}

std::vector<std::string> AppLanguage::availableLanguages() const {
    std::vector<std::string> out;
    const QDir folder(QString::fromStdString(resources_));
    for (const QString& entry : folder.entryList({"*.lproj"}, QDir::Dirs, QDir::Name)) {
        const std::string name = entry.chopped(6).toStdString();
        if (name != "Base") out.push_back(name);
    }
    return out;
}

void AppLanguage::resolve() {
    std::string language = code_;
    if (language.empty()) {
        language = preferredLocalization(availableLanguages(), systemPreferences_);
        if (language.empty()) language = "en";
    }
    resolved_ = language;
    locale_ = localeFor(language, systemLocale_);
    TextCatalog::install(loadTable(resources_, language), locale_);
    emit localeChanged();
}

void AppLanguage::choose(const std::string& code) {
    if (code.empty()) {
        settings_.remove(kSettingsKey);
    } else {
        settings_.setValue(kSettingsKey, Json::array({code}));
    }
    code_ = code;
    emit codeChanged();
    resolve();
}

}  // namespace vorlane
