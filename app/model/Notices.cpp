#include "app/model/Notices.h"

#include <QPointer>

namespace vorlane {

Notices::Notices(Scheduler& scheduler, QObject* parent) : QObject(parent), scheduler_(scheduler) {}

Notices::~Notices() {
    if (clearing_) scheduler_.cancel(*clearing_);
}

void Notices::show(const std::string& text) {
    notice.set(text);
    if (clearing_) scheduler_.cancel(*clearing_);
    QPointer<Notices> self(this);
    clearing_ = scheduler_.after(kLifetime, [self] {
        if (!self) return;
        self->clearing_.reset();
        self->notice.set(std::nullopt);
    });
}

}  // namespace vorlane
