#pragma once
// Where a rule's traffic goes, in one line: the mode's square, the proxy's name (or the mode's
// title) and, for a proxy, its latency or "Not responding".
#include <optional>
#include <string>

#include <QWidget>

#include "app/ui/kit/ToneColor.h"
#include "engine/model/RoutingProfile.h"
#include "engine/protocol/ProxyHealth.h"

class QPainter;

namespace vorlane {

// How a latency is coloured: secondary up to the limit, amber above it.
inline constexpr std::int64_t kSlowLatency = 1200;
inline bool isSlowLatency(std::int64_t milliseconds) { return milliseconds > kSlowLatency; }

struct RouteLabelContent {
    enum class Extra { none, latency, slow, failed };
    Tone tone = Tone::neutral;
    std::string name;
    std::string extraText;
    Extra extra = Extra::none;
    friend bool operator==(const RouteLabelContent&, const RouteLabelContent&) = default;
};

// What the label shows; `health` is that of the rule's proxy (looked at only in proxy mode).
RouteLabelContent routeLabelContent(const RoutingProfile& profile, AppMode mode, const std::optional<Uuid>& proxyID,
                                    const std::optional<ProxyHealth>& health);

// Draws the label's content in `box` (the name in `font`), as the label widget does.
void paintRouteLabel(QPainter& painter, const QRect& box, const RouteLabelContent& content, const QFont& font);
// The width the label's content takes uncut, its name in `font`.
int routeLabelWidth(const RouteLabelContent& content, const QFont& font);

class RouteLabel : public QWidget {
    Q_OBJECT
public:
    // Shows `content`, as routeLabelContent gives it for a rule's route.
    explicit RouteLabel(RouteLabelContent content, QWidget* parent = nullptr);
    const RouteLabelContent& content() const { return content_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RouteLabelContent content_;
};

// The state of one proxy's checks: "…", a spinner, the exit address with the latency, or
// "Not responding".
struct HealthTextContent {
    enum class Kind { unknown, checking, ok, failed };
    Kind kind = Kind::unknown;
    std::string address;
    std::string latency;  // empty without one
    bool slow = false;
    friend bool operator==(const HealthTextContent&, const HealthTextContent&) = default;
};
HealthTextContent healthTextContent(const std::optional<ProxyHealth>& health);

class ProxyHealthText : public QWidget {
    Q_OBJECT
public:
    explicit ProxyHealthText(const std::optional<ProxyHealth>& health, QWidget* parent = nullptr);
    const HealthTextContent& content() const { return content_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HealthTextContent content_;
};

}  // namespace vorlane
