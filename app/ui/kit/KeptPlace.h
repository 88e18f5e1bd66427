#pragma once
// Where the user was in a widget tree that is about to be built again (a new look or interface
// language rebuilds the main window's content): the widget with the keyboard focus and how far
// each scroll area was scrolled, each found again in the new tree by its kind and its place
// among its parent's children of that kind (pages made on first use join their parent in
// another order). A focused control that is disabled in the new tree passes the focus to the
// next one Tab reaches. What the new tree no longer has is left as the new tree has it.
#include <vector>

class QScrollArea;
class QWidget;

namespace vorlane {

class KeptPlace {
public:
    // Reads the place in `root` (nothing when the focus lies outside it).
    static KeptPlace of(const QWidget& root);

    // Gives `root`, built anew, the same focus at once and the same scroll positions once its
    // layout gives them room.
    void restoreIn(QWidget& root) const;

    // Puts `content` in `area` in place of its widget (which is deleted), keeping the focus and
    // the scroll positions of the old content, and how far `area` itself was scrolled: a pane
    // rebuilt while someone moves through it by keyboard or reads it further down.
    static void replaceContent(QScrollArea& area, QWidget* content);

private:
    // A widget's position below the root: at each level its class and its index among its
    // parent's widget children of that class.
    struct Step {
        int index = 0;
        const char* className = nullptr;
    };
    using Path = std::vector<Step>;
    struct Scrolled {
        Path path;
        int horizontal = 0;
        int vertical = 0;
    };

    static Path pathTo(const QWidget& root, const QWidget& target);
    static QWidget* find(QWidget& root, const Path& path);

    bool focused_ = false;
    Path focus_;
    std::vector<Scrolled> scrolled_;
};

}  // namespace vorlane
