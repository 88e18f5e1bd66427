#include "app/ui/kit/Appearance.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include "app/ui/kit/Palette.h"

namespace vorlane::Appearance {
namespace {
bool dark = false;
bool animations = true;

// What a widget re-applies when the appearance changes, by key: an object of the widget's own,
// so that it goes with the widget however that ends.
class Follower final : public QObject {
public:
    explicit Follower(QWidget& widget) : QObject(&widget), widget_(widget) {
        setObjectName(QStringLiteral("appearanceFollower"));
        all().insert(this);
    }
    ~Follower() override { all().erase(this); }

    void set(std::string_view key, std::function<void(QWidget&)> apply) {
        applies_.insert_or_assign(std::string(key), std::move(apply));
    }
    void applyAll() {
        // A copy: an apply may set another key of its own widget.
        const auto applies = applies_;
        for (const auto& [key, apply] : applies) apply(widget_);
    }
    static Follower* of(QWidget& widget) {
        return dynamic_cast<Follower*>(widget.findChild<QObject*>(QStringLiteral("appearanceFollower"), Qt::FindDirectChildrenOnly));
    }
    static std::set<Follower*>& all() {
        // Never destroyed: a widget may end after the statics of this file.
        static auto* followers = new std::set<Follower*>;
        return *followers;
    }

private:
    QWidget& widget_;
    std::map<std::string, std::function<void(QWidget&)>, std::less<>> applies_;
};

void applyToFollowers() {
    // The followers of now, each looked up again before it applies: an apply may end widgets or
    // make new ones (which applied as they were made).
    const std::vector<Follower*> now(Follower::all().begin(), Follower::all().end());
    std::vector<QPointer<Follower>> kept(now.begin(), now.end());
    for (const auto& follower : kept) {
        if (follower) follower->applyAll();
    }
}

// The platform's palette as the app found it, kept before the dark appearance replaces it.
std::optional<QPalette>& kept() {
    static std::optional<QPalette> palette;
    return palette;
}

// Gives the application's palette the appearance in force, so that every widget that paints
// from it (scroll areas, fields, stock dialogs) matches the app's own colours: the platform's
// palette when light, the dark colours of Palette when dark.
void applyToApplication() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    if (!kept()) kept() = QGuiApplication::palette();
    if (!dark) {
        QGuiApplication::setPalette(*kept());
        return;
    }
    QPalette colours = *kept();
    const QColor text = Palette::ink()();
    const QColor window = Palette::windowBackground()();
    const QColor card = Palette::cardBackground()();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        colours.setColor(group, QPalette::Window, window);
        colours.setColor(group, QPalette::Base, card);
        colours.setColor(group, QPalette::AlternateBase, window);
        colours.setColor(group, QPalette::Button, card);
        colours.setColor(group, QPalette::ToolTipBase, card);
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText}) {
            colours.setColor(group, role, text);
        }
        colours.setColor(group, QPalette::PlaceholderText, Palette::tertiary());
        // Links of rich-text labels: the platform's pure blue does not read on the dark cards.
        colours.setColor(group, QPalette::Link, Palette::blue()());
        colours.setColor(group, QPalette::LinkVisited, Palette::blue()());
        colours.setColor(group, QPalette::Light, Palette::track()());
        colours.setColor(group, QPalette::Midlight, Palette::track()());
        colours.setColor(group, QPalette::Mid, Palette::faint()());
        colours.setColor(group, QPalette::Dark, window);
        colours.setColor(group, QPalette::Shadow, Qt::black);
    }
    colours.setColor(QPalette::Disabled, QPalette::Window, window);
    colours.setColor(QPalette::Disabled, QPalette::Base, window);
    colours.setColor(QPalette::Disabled, QPalette::Button, window);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        colours.setColor(QPalette::Disabled, role, Palette::grey()());
    }
    QGuiApplication::setPalette(colours);
}
}  // namespace

bool isDark() { return dark; }
void setDark(bool value) {
    dark = value;
    applyToApplication();
    applyToFollowers();
}
bool animationsEnabled() { return animations; }
void setAnimationsEnabled(bool enabled) { animations = enabled; }

const QPalette& platformPalette() {
    if (!kept()) kept() = QGuiApplication::palette();
    return *kept();
}

void setPlatformPalette(const QPalette& palette) {
    kept() = palette;
    applyToApplication();
    applyToFollowers();
}

void follow(QWidget& widget, std::string_view key, std::function<void(QWidget&)> apply) {
    apply(widget);
    Follower* follower = Follower::of(widget);
    if (!follower) follower = new Follower(widget);
    follower->set(key, std::move(apply));
}

void setColours(QWidget& widget, PaletteRoles roles) {
    follow(widget, "palette", [roles = std::move(roles)](QWidget& shown) {
        QPalette colours = shown.palette();
        for (const auto& [role, colour] : roles) colours.setColor(role, colour);
        shown.setPalette(colours);
    });
}

bool darkForTheme(std::string_view theme, const QPalette& platform) {
    if (theme == "dark") return true;
    if (theme == "light") return false;
    return platform.color(QPalette::Window).lightnessF() < 0.5;
}

}  // namespace vorlane::Appearance
