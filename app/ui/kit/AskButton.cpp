#include "app/ui/kit/AskButton.h"

#include <QDesktopServices>
#include <QEvent>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "app/services/Texts.h"

namespace vorlane {
namespace {

// The paper plane in a 24 by 24 design square, over the circle of the same square.
QPainterPath paperPlane() {
    QPainterPath plane;
    plane.moveTo(5.4, 11.8);
    plane.lineTo(17.3, 7.2);
    plane.cubicTo(17.9, 7.0, 18.4, 7.3, 18.2, 8.2);
    plane.lineTo(16.2, 17.6);
    plane.cubicTo(16.05, 18.3, 15.6, 18.45, 15.05, 18.15);
    plane.lineTo(12.0, 15.9);
    plane.lineTo(10.55, 17.3);
    plane.cubicTo(10.4, 17.45, 10.25, 17.6, 9.95, 17.6);
    plane.lineTo(10.15, 14.5);
    plane.lineTo(15.8, 9.4);
    plane.cubicTo(16.05, 9.18, 15.75, 9.05, 15.42, 9.27);
    plane.lineTo(8.4, 13.7);
    plane.lineTo(5.4, 12.75);
    plane.cubicTo(4.75, 12.55, 4.74, 12.1, 5.4, 11.8);
    plane.closeSubpath();
    return plane;
}

class TelegramIconEngine final : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const int side = std::min(rect.width(), rect.height());
        paintTelegramIcon(*painter, QRectF(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0,
                                           side, side));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }
    QIconEngine* clone() const override { return new TelegramIconEngine; }
};

}  // namespace

namespace Support {

const QUrl& botURL() {
    static const QUrl url(QStringLiteral("https://t.me/vorlane_bot"));
    return url;
}

bool isRussian(const QLocale& locale) {
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage) return false;
    return QLocale::languageToCode(locale.language()) == QLatin1String("ru");
}

bool isRussian() { return isRussian(TextCatalog::locale()); }

}  // namespace Support

void paintTelegramIcon(QPainter& painter, const QRectF& box) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    fill.setColorAt(0, QColor::fromRgbF(0.16f, 0.67f, 0.93f));
    fill.setColorAt(1, QColor::fromRgbF(0.13f, 0.62f, 0.85f));
    painter.setBrush(fill);
    painter.drawEllipse(box);
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    painter.setBrush(Qt::white);
    painter.drawPath(paperPlane());
    painter.restore();
}

QIcon telegramIcon() { return QIcon(new TelegramIconEngine); }

AskButton::AskButton(std::function<void()> form, QWidget* parent)
    : SquareButton(localized("Ask a question"), {}, parent), form_(std::move(form)) {
    setIconSize(QSize(kIconSize, kIconSize));
    connect(this, &QAbstractButton::clicked, this, &AskButton::activate);
    refresh();
}

void AskButton::refresh() {
    const bool bot = Support::isRussian();
    const QString title = QString::fromStdString(localized("Ask a question"));
    if (styled_ && bot == bot_ && title == text()) return;
    styled_ = true;
    bot_ = bot;
    setText(title);
    setAccessibleName(title);
    if (bot_) {
        setSymbol({});
        setIcon(telegramIcon());
        setToolTip(QString::fromStdString(localized("Opens the Vorlane bot in Telegram")));
    } else {
        setIcon(QIcon());
        setSymbol("questionmark.bubble");
        setToolTip(QString::fromStdString(localized("Opens the feedback form")));
    }
    updateGeometry();
    update();
}

void AskButton::activate() {
    if (Support::isRussian()) {
        QDesktopServices::openUrl(Support::botURL());
    } else if (form_) {
        form_();
    }
    refresh();
}

void AskButton::showEvent(QShowEvent* event) {
    refresh();
    SquareButton::showEvent(event);
}

void AskButton::paintEvent(QPaintEvent* event) {
    refresh();
    SquareButton::paintEvent(event);
}

void AskButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) {
        styled_ = false;
        refresh();
    }
    SquareButton::changeEvent(event);
}

}  // namespace vorlane
