#pragma once
// A value of the model that views observe: every change stores the value, tidies it (when the
// model keeps the value in a normal form), runs the model's own observer of it (persisting,
// follow-up work) and then emits the value's one signal. Setting the value it already holds
// (after tidying) changes nothing: no observer, no signal, so a poll that brings the same
// answer again wakes no view.
#include <concepts>
#include <functional>
#include <utility>

namespace vorlane {

template <class Owner, std::equality_comparable T>
class Published {
public:
    using Signal = void (Owner::*)();

    Published(Owner* owner, Signal signal, T initial = T{})
        : owner_(owner), signal_(signal), value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& operator()() const { return value_; }
    const T& get() const { return value_; }

    void set(T value) {
        if (tidy_) tidy_(value);
        if (value == value_) return;
        value_ = std::move(value);
        announce();
    }
    // One change in place: one observer run, one signal, unless the change left the value as
    // it was.
    template <class Change>
    void mutate(Change&& change) {
        T value = value_;
        std::forward<Change>(change)(value);
        set(std::move(value));
    }
    // Construction assigns initial values without observers or signals.
    void setSilently(T value) { value_ = std::move(value); }
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }
    // Brought to its normal form after every change, before the observer and the signal.
    void setTidy(std::function<void(T&)> tidy) { tidy_ = std::move(tidy); }

private:
    void announce() {
        if (observer_) observer_();
        (owner_->*signal_)();
    }

    Owner* owner_;
    Signal signal_;
    T value_;
    std::function<void()> observer_;
    std::function<void(T&)> tidy_;
};

}  // namespace vorlane
