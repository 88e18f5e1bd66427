#include "app/ui/kit/Reorder.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QWidget>

namespace vorlane {
namespace {
constexpr const char* kRowProperty = "vorlaneReorderRow";
constexpr const char* kGroupProperty = "vorlaneReorderGroup";

std::optional<Uuid> rowID(const QObject* row) {
    const QVariant value = row ? row->property(kRowProperty) : QVariant();
    return value.isValid() ? Uuid::parse(value.toString().toStdString()) : std::nullopt;
}
}  // namespace

ReorderGroup::ReorderGroup(std::function<void(const Uuid&, const Uuid&)> move, QObject* parent)
    : QObject(parent), move_(std::move(move)) {}

void ReorderGroup::attach(QWidget* row, const Uuid& id) {
    row->setProperty(kRowProperty, QString::fromStdString(id.text()));
    row->setProperty(kGroupProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    row->setAcceptDrops(true);
    row->installEventFilter(this);
}

bool ReorderGroup::ownsRow(const QObject* row) const {
    for (const QObject* object = row; object; object = object->parent()) {
        if (object->property(kGroupProperty).value<QObject*>() == this) return true;
    }
    return false;
}

bool ReorderGroup::dragEntered(const QMimeData* data, const QObject* source, const Uuid& target) {
    if (!data || !data->hasFormat(kMimeType) || !ownsRow(source)) return false;
    if (dragging_ && *dragging_ != target) move_(*dragging_, target);
    return true;
}

void ReorderGroup::startDrag(QWidget* row) {
    const auto id = rowID(row);
    if (!id) return;
    auto* data = new QMimeData;
    data->setData(kMimeType, QByteArray::fromStdString(id->text()));
    auto* drag = new QDrag(row);
    drag->setMimeData(data);
    drag->setPixmap(row->grab());
    dragStarted(*id);
    drag->exec(Qt::MoveAction);
    dragEnded();
}

bool ReorderGroup::eventFilter(QObject* watched, QEvent* event) {
    auto* row = qobject_cast<QWidget*>(watched);
    if (!row) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) pressedAt_ = mouse->position().toPoint();
            return false;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (pressedAt_ && (mouse->buttons() & Qt::LeftButton) &&
                (mouse->position().toPoint() - *pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
                pressedAt_.reset();
                startDrag(row);
                return true;
            }
            return false;
        }
        case QEvent::MouseButtonRelease: pressedAt_.reset(); return false;
        case QEvent::DragEnter: {
            auto* drag = static_cast<QDragEnterEvent*>(event);
            const auto target = rowID(row);
            if (target && dragEntered(drag->mimeData(), drag->source(), *target)) {
                drag->setDropAction(Qt::MoveAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            drag->setDropAction(Qt::MoveAction);
            drag->accept();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            dropped();
            drop->setDropAction(Qt::MoveAction);
            drop->accept();
            return true;
        }
        default: return false;
    }
}

}  // namespace vorlane
