#pragma once
// Runs the event loop (deferred deletions included) until `done` holds or `millis` have passed;
// whether it holds.
#include <functional>

#include <QTest>

namespace vorlane::testing {

inline bool waitFor(const std::function<bool()>& done, int millis = 15000) { return QTest::qWaitFor(done, millis); }

}  // namespace vorlane::testing
