#pragma once
// The card at the top of an exit report: "TRUST SCORE" with its help, the score in large digits
// beside its grade chip, the verdict, a bar from high risk (red) to trustworthy (accent) with a
// marker at the score, the scale under it, and the findings that lowered the score, each with a
// bar of its level (amber for warnings and problems, grey otherwise).
#include <QWidget>

#include "app/model/proxies/ExitScore.h"

namespace vorlane {

// Where the marker (4 px wide) of a score starts on a bar `width` wide: centred on the score,
// never outside the bar.
double trustMarkerX(double width, int value);

class TrustBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 22;
    explicit TrustBar(int value, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int value_;
};

class TrustBlock : public QWidget {
    Q_OBJECT
public:
    explicit TrustBlock(const ExitScore& score, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vorlane
