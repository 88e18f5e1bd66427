#pragma once
// Drag to reorder: rows of one list become drag sources and drop targets, and the list moves the
// dragged row live as the pointer passes over other rows. Only our own rows are accepted (a
// private type from a row of the same group); the dragged row is forgotten when the drag ends,
// however it ends.
#include <functional>
#include <optional>

#include <QObject>
#include <QPoint>

#include "engine/support/Uuid.h"

class QWidget;
class QMimeData;

namespace vorlane {

class ReorderGroup : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kMimeType = "application/x-vorlane-row";

    // `move(dragged, target)` reorders the list (the model's move operation).
    explicit ReorderGroup(std::function<void(const Uuid&, const Uuid&)> move, QObject* parent = nullptr);

    // Makes a row draggable and a drop target for rows of this group.
    void attach(QWidget* row, const Uuid& id);

    const std::optional<Uuid>& dragging() const { return dragging_; }

    // The drag steps, as the row's events call them (public for tests that script a drag).
    void dragStarted(const Uuid& id) { dragging_ = id; }
    // A drag entering the row of `target`; returns whether it is accepted.
    bool dragEntered(const QMimeData* data, const QObject* source, const Uuid& target);
    void dropped() { dragging_.reset(); }
    void dragEnded() { dragging_.reset(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool ownsRow(const QObject* row) const;
    void startDrag(QWidget* row);

    std::function<void(const Uuid&, const Uuid&)> move_;
    std::optional<Uuid> dragging_;
    std::optional<QPoint> pressedAt_;
};

}  // namespace vorlane
