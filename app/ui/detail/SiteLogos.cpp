#include "app/ui/detail/SiteLogos.h"

#include <vector>

#include <QBuffer>
#include <QPainter>

#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/Symbol.h"

namespace vorlane {
namespace {

constexpr int kLogoEdge = 96;

struct Monogram {
    const char* domain;
    const char* letters;
    std::uint32_t ground;
    std::uint32_t ink;
};

// The sites setup suggests: five AI assistants, three exchanges, two messengers' web
// versions, a community chat and a team chat. Their tiles are our own monograms, not brands.
constexpr Monogram kMonograms[] = {
    {"chatgpt.com", "Cg", 0x1C1F23, 0xE6E8EB},   {"claude.ai", "Cl", 0x3A2A20, 0xF2C9A5},
    {"gemini.google.com", "Ge", 0x16243F, 0x8FB6FF}, {"perplexity.ai", "Px", 0x12302E, 0x7FE0D4},
    {"grok.com", "Gk", 0x101010, 0xF5F5F5},      {"binance.com", "Bn", 0x2B2410, 0xF3C64A},
    {"bybit.com", "By", 0x2C1A10, 0xFF9F43},     {"okx.com", "Ox", 0xE8E8E8, 0x111111},
    {"web.telegram.org", "Tg", 0x10314A, 0x8AD0FF}, {"web.whatsapp.com", "Wa", 0x10341F, 0x8FE6A8},
    {"discord.com", "Dc", 0x1E2150, 0xB3B8FF},   {"slack.com", "Sk", 0x3A1838, 0xF0A9E6},
};

std::string drawMonogram(const Monogram& tile) {
    QImage image(kLogoEdge, kLogoEdge, QImage::Format_RGB888);
    image.fill(Palette::rgb(tile.ground));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Palette::rgb(tile.ink));
    painter.setFont(Fonts::text(40, QFont::DemiBold));
    painter.drawText(image.rect(), Qt::AlignCenter, QString::fromLatin1(tile.letters));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

const std::map<std::string, std::string>* replacement = nullptr;

std::map<std::string, QImage>& cache() {
    static std::map<std::string, QImage> images;
    return images;
}

const std::map<std::string, std::string>& activeTable() { return replacement ? *replacement : SiteLogos::table(); }

std::optional<QByteArray> strictBase64(const std::string& text) {
    auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return *result;
}

}  // namespace

namespace SiteLogos {
const std::map<std::string, std::string>& table() {
    static const std::map<std::string, std::string> logos = [] {
        Fonts::install();
        std::map<std::string, std::string> built;
        for (const auto& tile : kMonograms) built.emplace(tile.domain, drawMonogram(tile));
        return built;
    }();
    return logos;
}
}  // namespace SiteLogos

namespace SiteLogo {

std::optional<QImage> image(std::string_view domain) {
    std::vector<std::string> labels;
    std::size_t start = 0;
    while (start <= domain.size()) {
        const auto dot = domain.find('.', start);
        const auto end = dot == std::string_view::npos ? domain.size() : dot;
        if (end > start) labels.emplace_back(domain.substr(start, end - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (std::size_t first = 0; labels.size() - first >= 2 && first < labels.size(); ++first) {
        std::string candidate = labels[first];
        for (std::size_t i = first + 1; i < labels.size(); ++i) candidate += "." + labels[i];
        if (const auto hit = cache().find(candidate); hit != cache().end()) return hit->second;
        const auto& logos = activeTable();
        const auto entry = logos.find(candidate);
        if (entry == logos.end()) continue;
        const auto data = strictBase64(entry->second);
        if (!data) continue;
        QImage decoded;
        if (!decoded.loadFromData(*data, "PNG")) continue;
        cache().emplace(candidate, decoded);
        return decoded;
    }
    return std::nullopt;
}

std::size_t cacheSize() { return cache().size(); }

void replaceTable(const std::map<std::string, std::string>* table) {
    replacement = table;
    cache().clear();
}

}  // namespace SiteLogo

SiteIcon::SiteIcon(int size, std::optional<std::string> domain, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    if (domain) logo_ = SiteLogo::image(*domain);
}

void paintSiteIcon(QPainter& painter, const QRect& box, const std::optional<QImage>& logo) {
    painter.save();
    if (logo) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(box), *logo);
    } else {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(box, Palette::onLime()());
        Symbol::paint(painter, box, "globe", box.width() * 0.52, Palette::lime()());
    }
    painter.restore();
}

void SiteIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSiteIcon(painter, rect(), logo_);
}

}  // namespace vorlane
