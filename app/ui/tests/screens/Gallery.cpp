#include "app/ui/tests/screens/Gallery.h"

#include <filesystem>
#include <memory>

#include <QApplication>
#include <QImage>
#include <QVBoxLayout>

#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"

namespace vorlane::gallery {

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
