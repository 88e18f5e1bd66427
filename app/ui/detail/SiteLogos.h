#pragma once
// The pictures of sites: a built-in table of logos for the twelve sites that setup suggests
// (monogram tiles we draw ourselves, 96 x 96 px PNGs as Base64 text), looked up by domain
// suffix, with a cache of decoded images.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <QImage>
#include <QWidget>

class QPainter;

namespace vorlane {

namespace SiteLogos {
// Domain -> Base64 PNG. Built once on first access.
const std::map<std::string, std::string>& table();
}  // namespace SiteLogos

namespace SiteLogo {
// The logo of the domain or of the longest suffix of it (two labels or more) that the table
// holds; none for a zone, a missing logo or one that does not decode. Main thread only.
std::optional<QImage> image(std::string_view domain);
// How many decoded images the cache holds (for tests).
std::size_t cacheSize();
// The table and cache to use instead (tests); the real ones when absent.
void replaceTable(const std::map<std::string, std::string>* table);
}  // namespace SiteLogo

// Draws a site's picture into `box`: the logo, else the globe tile (as `SiteIcon` does).
void paintSiteIcon(QPainter& painter, const QRect& box, const std::optional<QImage>& logo);

// A site's square picture: its logo stretched to fill, else a lime globe on an onLime square.
class SiteIcon : public QWidget {
    Q_OBJECT
public:
    SiteIcon(int size, std::optional<std::string> domain, QWidget* parent = nullptr);
    bool hasLogo() const { return logo_.has_value(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QImage> logo_;
};

}  // namespace vorlane
