#include "app/ui/tests/screens/Gallery.h"

#include <filesystem>
#include <memory>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/services/AppLanguage.h"
#include "app/services/StringsTable.h"
#include "app/services/Texts.h"

#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"

namespace vorlane::gallery {
namespace {

// Every shot shows the wording a user reads, never the texts' keys.
class EnglishTexts final : public ::testing::Environment {
public:
    void SetUp() override { useEnglish(); }
};
const ::testing::Environment* const kEnglish = ::testing::AddGlobalTestEnvironment(new EnglishTexts);

}  // namespace

void useLanguage(const std::string& code, const QLocale& locale) {
    QFile file(QString::fromStdString(AppLanguage::builtInResources() + "/" + code + ".lproj/Localizable.strings"));
    if (!file.open(QIODevice::ReadOnly)) return;
    if (auto table = StringsTable::parse(file.readAll().toStdString()))
        TextCatalog::install(std::make_shared<const StringsTable>(std::move(*table)), locale);
}

void useEnglish() { useLanguage("en", QLocale(QLocale::English, QLocale::UnitedStates)); }

bool shoot(const std::string& name, const std::function<QWidget*()>& make, int width) {
    Fonts::install();
    Appearance::setAnimationsEnabled(false);
    std::filesystem::create_directories(VORLANE_SCREENS_DIR);
    bool written = true;
    for (const bool dark : {false, true}) {
        Appearance::setDark(dark);
        PageBackground page;
        auto* layout = new QVBoxLayout(&page);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(make());
        if (width > 0) {
            const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->sizeHint().height();
            page.resize(width, std::max(height, layout->minimumSize().height()));
        } else {
            page.resize(layout->sizeHint().expandedTo(layout->minimumSize()));
        }
        page.setAttribute(Qt::WA_DontShowOnScreen);
        page.show();
        QApplication::processEvents();
        const QImage image = page.grab().toImage();
        const std::string file = std::string(VORLANE_SCREENS_DIR) + "/" + name + (dark ? "-dark" : "-light") + ".png";
        written = image.save(QString::fromStdString(file)) && written;
    }
    Appearance::setDark(false);
    return written;
}

bool shootWhole(const std::string& name, const std::function<QWidget*()>& make, QSize size) {
    Fonts::install();
    Appearance::setAnimationsEnabled(false);
    std::filesystem::create_directories(VORLANE_SCREENS_DIR);
    bool written = true;
    for (const bool dark : {false, true}) {
        Appearance::setDark(dark);
        std::unique_ptr<QWidget> view(make());
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->resize(size);
        view->show();
        QApplication::processEvents();
        QApplication::processEvents();
        const QImage image = view->grab().toImage();
        const std::string file = std::string(VORLANE_SCREENS_DIR) + "/" + name + (dark ? "-dark" : "-light") + ".png";
        written = image.save(QString::fromStdString(file)) && written;
    }
    Appearance::setDark(false);
    return written;
}

QWidget* column(const std::vector<std::pair<std::string, QWidget*>>& views) {
    auto* host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    for (const auto& [caption, view] : views) {
        if (!caption.empty()) {
            layout->addSpacing(10);
            layout->addWidget(makeLabel(caption, Fonts::mono(10, QFont::DemiBold), Palette::secondary()));
        }
        layout->addWidget(view, 0, Qt::AlignLeft);
    }
    return host;
}

}  // namespace vorlane::gallery
