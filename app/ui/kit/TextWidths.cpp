#include "app/ui/kit/TextWidths.h"

#include <cmath>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>

namespace vorlane {
namespace {

// Past this many texts the store starts over: a list of many distinct names (every site's
// own) measures each once per fill, never grows the store without bound.
constexpr qsizetype kMostTexts = 8192;

struct FontWidths {
    QFontMetricsF metrics;
    QHash<QString, int> widths;
};

}  // namespace

int cachedTextWidth(const QString& text, const QFont& font) {
    static QHash<QFont, FontWidths> fonts;
    static qsizetype stored = 0;
    // Fonts added to the application may change what a font resolves to: measure again.
    static const bool watching = [] {
        if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QObject::connect(app, &QGuiApplication::fontDatabaseChanged, app, [] {
                fonts.clear();
                stored = 0;
            });
        }
        return true;
    }();
    (void)watching;
    auto found = fonts.find(font);
    if (found == fonts.end()) found = fonts.insert(font, FontWidths{QFontMetricsF(font), {}});
    FontWidths& entry = found.value();
    if (const auto width = entry.widths.constFind(text); width != entry.widths.constEnd()) return width.value();
    const int width = static_cast<int>(std::ceil(entry.metrics.horizontalAdvance(text)));
    if (stored >= kMostTexts) {
        for (auto& other : fonts) other.widths.clear();
        stored = 0;
    }
    entry.widths.insert(text, width);
    ++stored;
    return width;
}

}  // namespace vorlane
