#pragma once
// The lifetime of a shared owner, lent to the parts it holds by value. A part hands out
// callbacks and work that hold the owner (weakly while they wait, strongly while they run)
// through a pointer to the part itself, so that none outlives the part it calls and none does
// anything once the owner is gone.
#include <memory>

namespace vorlane {

class Lifetime {
public:
    // Called once, as soon as the owner is shared and before any part hands anything out.
    void bind(const std::shared_ptr<const void>& owner) { owner_ = owner; }

    // `part` kept alive by the owner; empty once the owner is gone.
    template <class Part>
    std::shared_ptr<Part> shared(Part* part) const {
        auto owner = owner_.lock();
        if (!owner) return nullptr;
        return std::shared_ptr<Part>(std::move(owner), part);
    }
    template <class Part>
    std::weak_ptr<Part> weak(Part* part) const {
        return shared(part);
    }

private:
    std::weak_ptr<const void> owner_;
};

}  // namespace vorlane
