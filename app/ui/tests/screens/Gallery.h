#pragma once
// The screenshot gallery: each shot builds a view afresh in the light and in the dark
// appearance on the page background and writes it as "<name>-light.png" and "<name>-dark.png".
#include <functional>
#include <string>

#include <QSize>

class QLocale;
class QWidget;

namespace vorlane::gallery {

// `make` builds the view (called once per appearance); `width` fixes the page width (0: the
// view's own width). Returns whether both pictures were written.
bool shoot(const std::string& name, const std::function<QWidget*()>& make, int width = 0);

// A whole window's content at exactly `size`, without the gallery's margin.
bool shootWhole(const std::string& name, const std::function<QWidget*()>& make, QSize size);

// Lays the views out in a column, 16 px apart, each with a caption above it.
QWidget* column(const std::vector<std::pair<std::string, QWidget*>>& views);

// The texts of a language as the app shows them, from its built-in tables.
void useLanguage(const std::string& code, const QLocale& locale);
// English as the app shows it: where every shot starts and what a shot in another language
// goes back to.
void useEnglish();

}  // namespace vorlane::gallery
