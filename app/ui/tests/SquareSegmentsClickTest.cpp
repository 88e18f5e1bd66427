// A click on a segment picks it even inside a parent that takes mouse presses of its own.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>

#include "app/ui/kit/SquareSegments.h"

namespace vorlane {
namespace {

class PressTaker : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        ++presses;
        event->accept();
    }
};

TEST(SquareSegmentsClickTest, PicksInsideAParentThatTakesPresses) {
    PressTaker host;
    auto* segments = new SquareSegments({{QString("a"), "A"}, {QString("b"), "B"}}, QString("a"), &host);
    host.resize(300, 60);
    segments->move(10, 10);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QVariant picked;
    QObject::connect(segments, &SquareSegments::picked, [&](const QVariant& value) { picked = value; });
    QTest::mouseClick(segments, Qt::LeftButton, {}, segments->segmentRects()[1].center());
    EXPECT_EQ(picked.toString(), "b");
    EXPECT_EQ(host.presses, 0);
}

}  // namespace
}  // namespace vorlane
