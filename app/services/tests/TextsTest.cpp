// Text lookup and the one-pass filling of arguments; language resolution.
#include <gtest/gtest.h>

#include <fstream>

#include <QSignalSpy>

#include "app/services/AppLanguage.h"
#include "app/services/SettingsStore.h"
#include "app/services/StringsTable.h"
#include "app/services/Texts.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

struct FillCase {
    const char* name;
    const char* format;
    std::vector<TextArg> args;
    const char* expected;
};

class FillTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillTest, ArgumentsAreFilledInOnePass) {
    const auto& c = GetParam();
    EXPECT_EQ(fillFormat(c.format, c.args, QLocale::c()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FillTest,
    ::testing::Values(
        FillCase{"text", "Delete proxy %@?", {TextArg("Tokyo")}, "Delete proxy Tokyo?"},
        FillCase{"percentInArgumentSurvives", "Delete proxy %@?", {TextArg("50%1")}, "Delete proxy 50%1?"},
        FillCase{"placeholderInArgumentSurvives", "%@ and %@", {TextArg("%@"), TextArg("b")}, "%@ and b"},
        FillCase{"integer", "lose access: %lld", {TextArg(3)}, "lose access: 3"},
        FillCase{"numberedReorder", "%2$@ to %1$@", {TextArg("a"), TextArg("b")}, "b to a"},
        FillCase{"numberedInteger", "%1$lld left", {TextArg(7)}, "7 left"},
        FillCase{"escapedPercent", "100%% of %@", {TextArg("x")}, "100% of x"},
        FillCase{"missingArgumentKept", "%@ and %@", {TextArg("a")}, "a and %@"},
        FillCase{"foreignConversionKept", "%s %@", {TextArg("a")}, "%s a"},
        FillCase{"trailingPercent", "50%", {}, "50%"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Texts, AKeyWithoutEntryShowsTheEnglishTextFilledIn) {
    TextCatalog::install(std::make_shared<const StringsTable>(*StringsTable::parse("\"Pause\" = \"Pausieren\";")),
                         QLocale::c());
    EXPECT_EQ(localized("Pause"), "Pausieren");
    EXPECT_EQ(localized("Delete proxy %@?", {"Tokyo"}), "Delete proxy Tokyo?");
    TextCatalog::install(nullptr, QLocale::c());
}

TEST(Texts, ListsFollowTheLocale) {
    TextCatalog::install(nullptr, QLocale(QLocale::English));
    EXPECT_EQ(localizedList({"a", "b", "c"}), "a, b, and c");
    TextCatalog::install(nullptr, QLocale(QLocale::German));
    EXPECT_EQ(localizedList({"a", "b", "c"}), "a, b und c");
    // A long list reads as the locale writes it, whatever its length.
    for (const QLocale& locale : {QLocale(QLocale::English), QLocale(QLocale::German), QLocale(QLocale::Japanese),
                                  QLocale(QLocale::Russian), QLocale(QLocale::Chinese), QLocale::c()}) {
        TextCatalog::install(nullptr, locale);
        for (int size : {0, 1, 2, 3, 4, 5, 6, 40}) {
            std::vector<std::string> items;
            QStringList expected;
            for (int i = 0; i < size; ++i) {
                items.push_back("item " + std::to_string(i));
                expected << QString::fromStdString(items.back());
            }
            EXPECT_EQ(localizedList(items), locale.createSeparatedList(expected).toStdString())
                << locale.name().toStdString() << " " << size;
        }
    }
    TextCatalog::install(nullptr, QLocale::c());
}

TEST(StringsTable, ReadsEntriesCommentsAndEscapes) {
    const auto table = StringsTable::parse(
        "/* a comment */\n\"a\" = \"1\";\n// another\n\"q\\\"uote\" = \"line\\nbreak\";\n\"u\" = \"\\U00e9\";\n");
    ASSERT_TRUE(table);
    EXPECT_EQ(*table->find("a"), "1");
    EXPECT_EQ(*table->find("q\"uote"), "line\nbreak");
    EXPECT_EQ(*table->find("u"), "\xC3\xA9");
    EXPECT_EQ(table->find("missing"), nullptr);
    EXPECT_FALSE(StringsTable::parse("\"a\" = \"1\""));  // no final ";"
    EXPECT_FALSE(StringsTable::parse("\"a\" \"1\";"));
}

// The string tables the program is built with.
TEST(BuiltInTables, EveryLanguageOfTheChoicesHasATable) {
    for (const auto& choice : AppLanguage::choices()) {
        MemorySettings settings;
        settings.setValue(AppLanguage::kSettingsKey, Json::array({choice.code}));
        AppLanguage language(settings, AppLanguage::builtInResources(), {});
        ASSERT_TRUE(TextCatalog::table()) << choice.code;
        EXPECT_GT(TextCatalog::table()->size(), 0u) << choice.code;
    }
    MemorySettings english;
    AppLanguage reset(english, AppLanguage::builtInResources(), {"en"});
}

struct ResolveCase {
    const char* name;
    std::optional<Json> stored;   // "AppleLanguages"
    std::vector<std::string> system;
    const char* code;
    const char* resolved;
};

class ResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTest, TheLanguageIsTheChoiceOrTheSystemsBestMatch) {
    const auto& c = GetParam();
    MemorySettings settings;
    if (c.stored) settings.setValue(AppLanguage::kSettingsKey, *c.stored);
    AppLanguage language(settings, AppLanguage::builtInResources(), c.system, QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(language.code(), c.code);
    EXPECT_EQ(language.resolvedLanguage(), c.resolved);
}

INSTANTIATE_TEST_SUITE_P(
    Language, ResolveTest,
    ::testing::Values(
        ResolveCase{"nothingStoredFollowsTheSystem", std::nullopt, {"fr-FR", "en"}, "", "fr"},
        ResolveCase{"noMatchIsEnglish", std::nullopt, {"pt-BR", "it"}, "", "en"},
        ResolveCase{"cLocaleIsEnglish", std::nullopt, {"C"}, "", "en"},
        ResolveCase{"simplifiedChinese", std::nullopt, {"zh_CN.UTF-8"}, "", "zh-Hans"},
        ResolveCase{"regionDropped", std::nullopt, {"uk_UA"}, "", "uk"},
        ResolveCase{"storedChoice", Json::array({"de"}), {"fr"}, "de", "de"},
        ResolveCase{"emptyArray", Json::array(), {"ja"}, "", "ja"},
        ResolveCase{"singleTextInsteadOfArray", Json("de"), {"ja"}, "", "ja"},
        ResolveCase{"choiceWithoutTableKeepsItsLocale", Json::array({"pt"}), {"fr"}, "pt", "pt"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(AppLanguageChoice, ChoosingStoresTheCodeAndKeepsTheRegion) {
    MemorySettings settings;
    AppLanguage language(settings, AppLanguage::builtInResources(), {"en"}, QLocale(QLocale::French, QLocale::Switzerland));
    QSignalSpy locale(&language, &AppLanguage::localeChanged);
    language.choose("de");
    EXPECT_EQ(settings.value(AppLanguage::kSettingsKey), Json::array({"de"}));
    EXPECT_EQ(language.locale().language(), QLocale::German);
    EXPECT_EQ(language.locale().territory(), QLocale::Switzerland);
    EXPECT_EQ(locale.count(), 1);
    EXPECT_EQ(localized("Pause"), "Pausieren");
    language.choose("");
    EXPECT_FALSE(settings.contains(AppLanguage::kSettingsKey));
    EXPECT_EQ(language.resolvedLanguage(), "en");
    EXPECT_EQ(localized("Pause"), "Pause");
}

TEST(AppLanguageChoice, ATranslationWithoutItsKeyFallsBackToEnglish) {
    testkit::TemporaryFolder folder;
    const std::string resources = folder.path();
    folder.write("de.lproj/Localizable.strings", "\"Pause\" = \"Pausieren\";\n");
    MemorySettings settings;
    settings.setValue(AppLanguage::kSettingsKey, Json::array({"de"}));
    AppLanguage language(settings, resources, {});
    EXPECT_EQ(localized("Pause"), "Pausieren");
    EXPECT_EQ(localized("Delete proxy %@?", {"Tokyo"}), "Delete proxy Tokyo?");
    TextCatalog::install(nullptr, QLocale::c());
}

}  // namespace
}  // namespace vorlane
