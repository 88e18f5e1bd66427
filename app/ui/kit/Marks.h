#pragma once
// Small marks of the kit: the status dot, the tone square, the application icon and the
// translucent backdrop.
#include <string>

#include <QWidget>

#include "app/model/ModelTypes.h"
#include "app/ui/kit/Palette.h"

class QPainter;

namespace vorlane {

// A filled circle in a tone's colour.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(Tone tone, double size = 8, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tone tone_;
};

// A filled square in a colour (the 7 and 8 px squares of state lines and route labels).
class ColourSquare : public QWidget {
    Q_OBJECT
public:
    ColourSquare(PaletteColor colour, int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaletteColor colour_;
};

// A small progress mark: an open ring in a colour (the kit's "please wait" look).
class BusyMark : public QWidget {
    Q_OBJECT
public:
    explicit BusyMark(PaletteColor colour, int size = 12, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaletteColor colour_;
};

// Draws the icon of the application at `path` into `box` (as `AppIcon` does). `icon` names the
// icon when it is known (a desktop entry's Icon=: a theme name or an absolute file); `name` is
// the app's name, whose first letter stands in when there is no icon.
void paintAppIcon(QPainter& painter, const QRect& box, const QString& path, const QString& icon = {},
                  const QString& name = {});

// The icon of an application at a path, stretched to a size x size square: the named icon, else
// the Icon= of a desktop entry at the path (read once per entry), else the theme's icon of the
// file's name, else the file's icon, else the first letter of the name on a tile.
class AppIcon : public QWidget {
    Q_OBJECT
public:
    AppIcon(const std::string& path, int size, QWidget* parent = nullptr);
    void setIcon(const std::string& icon, const std::string& name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString path_;
    QString icon_;
    QString name_;
};

// The translucent backdrop behind floating content (the window background, slightly see-through).
class VisualEffect : public QWidget {
    Q_OBJECT
public:
    explicit VisualEffect(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vorlane
