#pragma once
// A value of the model that views observe: every change stores the value, tidies it (when the
// model keeps the value in a normal form), runs the observers of it (persisting, follow-up work)
// and then emits the value's one signal. Setting the value it already holds (after tidying)
// changes nothing: no observer, no signal, so a poll that brings the same answer again wakes no
// view.
//
// Any number of observers, run in the order they were added; each is kept until it is removed
// or its context (the object whose work it does) is gone, so that an observer never runs into a
// part that has ended.
#include <algorithm>
#include <concepts>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>

namespace vorlane {

template <class Owner, std::equality_comparable T>
class Published {
public:
    using Signal = void (Owner::*)();
    using ObserverID = std::uint64_t;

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
    // One change in place: one run of the observers, one signal, unless the change left the
    // value as it was.
    template <class Change>
    void mutate(Change&& change) {
        T value = value_;
        std::forward<Change>(change)(value);
        set(std::move(value));
    }
    // Construction assigns initial values without observers or signals.
    void setSilently(T value) { value_ = std::move(value); }

    // Runs `observer` after every change, before the signal, while `context` lives. An observer
    // added or removed by an observer takes part from the next change on.
    ObserverID addObserver(QObject* context, std::function<void()> observer) {
        observers_.push_back({++lastObserver_, QPointer<QObject>(context), std::move(observer)});
        return lastObserver_;
    }
    void removeObserver(ObserverID id) {
        std::erase_if(observers_, [id](const Observer& observer) { return observer.id == id; });
    }
    // Brought to its normal form after every change, before the observers and the signal.
    void setTidy(std::function<void(T&)> tidy) { tidy_ = std::move(tidy); }

private:
    struct Observer {
        ObserverID id;
        QPointer<QObject> context;
        std::function<void()> run;
    };

    void announce() {
        std::erase_if(observers_, [](const Observer& observer) { return observer.context.isNull(); });
        std::vector<ObserverID> due;
        due.reserve(observers_.size());
        for (const auto& observer : observers_) due.push_back(observer.id);
        for (const ObserverID id : due) {
            // Looked up again: an earlier observer may have removed it, or ended its context.
            const auto found = std::find_if(observers_.begin(), observers_.end(),
                                            [id](const Observer& observer) { return observer.id == id; });
            if (found == observers_.end() || found->context.isNull()) continue;
            // A copy: the observer may remove itself while it runs.
            const auto run = found->run;
            run();
        }
        (owner_->*signal_)();
    }

    Owner* owner_;
    Signal signal_;
    T value_;
    std::vector<Observer> observers_;
    ObserverID lastObserver_ = 0;
    std::function<void(T&)> tidy_;
};

}  // namespace vorlane
