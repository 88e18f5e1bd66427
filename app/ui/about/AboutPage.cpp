#include "app/ui/about/AboutPage.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include "app/model/VersionText.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/AuthorImages.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/FlowRow.h"
#include "app/ui/kit/FocusRing.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/PageScroll.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/Rows.h"
#include "app/ui/settings/HeaderActions.h"

namespace vorlane {
namespace {

constexpr int kImageSide = 40;
constexpr double kIconRadius = 9;

void openUrl(const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }

}  // namespace

const std::vector<AuthorLink>& authorLinks() {
    static const std::vector<AuthorLink> links{
        {"Telegram", "https://t.me/vorlane"},
        {"X", "https://x.com/vorlane"},
        {"Mastodon", "https://mastodon.social/@vorlane"},
        {"GitHub", "https://github.com/vorlane"},
        {"YouTube", "https://www.youtube.com/@vorlane"},
        {"Reddit", "https://www.reddit.com/user/vorlane"},
    };
    return links;
}

std::vector<OtherApp> otherApps() {
    return {
        {"logo", "Tidewell", "https://vorlane.com/tidewell", localized("Keeps your notes in step on every device")},
        {std::nullopt, "Quillmark", "https://vorlane.com/quillmark", localized("Marks up screenshots in a few clicks")},
    };
}

AuthorImage::AuthorImage(const std::string& name, bool rounded, QWidget* parent) : QWidget(parent), rounded_(rounded) {
    setFixedSize(kImageSide, kImageSide);
    const auto& images = AuthorImages::images();
    if (const auto found = images.find(name); found != images.end()) {
        const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(found->second),
                                                        QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes.isEmpty()) image_ = QImage::fromData(bytes);
    }
}

void AuthorImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = rect();
    if (rounded_) {
        QPainterPath clip;
        clip.addRoundedRect(box, kIconRadius, kIconRadius);
        painter.setClipPath(clip);
    }
    if (image_.isNull()) {
        painter.fillRect(box, Palette::primary(0.12));
    } else {
        painter.drawImage(box, image_);
    }
}

SmallLinkButton::SmallLinkButton(const std::string& title, QWidget* parent) : QAbstractButton(parent) {
    setText(QString::fromStdString(title));
    setAccessibleName(text());
    setFont(Fonts::text(11, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SmallLinkButton::sizeHint() const { return {fontMetrics().horizontalAdvance(text()) + 14, 16}; }

void SmallLinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::primary(isDown() ? 0.12 : 0.05));
    paintHairlineBox(painter, rect(), Palette::primary(0.08));
    painter.setPen(Palette::primary(0.9));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
    FocusRing::paintFor(painter, *this);
}

OtherAppRow::OtherAppRow(const OtherApp& app, QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QString::fromStdString(app.name));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new AuthorImage(app.image.value_or(""), true), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    name_ = makeLabel(app.name, Fonts::text(13, QFont::DemiBold), Palette::primary());
    name_->setObjectName("appName");
    texts->addWidget(name_);
    auto* detail = makeLabel(app.detail, Fonts::text(12), Palette::secondary(), true);
    detail->setObjectName("appDetail");
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    const std::string url = app.url;
    connect(this, &QAbstractButton::clicked, this, [url] { openUrl(url); });
}

void OtherAppRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    FocusRing::paintFor(painter, *this);
}

void OtherAppRow::setHovering(bool hovering) {
    hovering_ = hovering;
    QFont font = name_->font();
    font.setUnderline(hovering);
    name_->setFont(font);
}

void OtherAppRow::enterEvent(QEnterEvent* event) {
    setHovering(true);
    QAbstractButton::enterEvent(event);
}

void OtherAppRow::leaveEvent(QEvent* event) {
    setHovering(false);
    QAbstractButton::leaveEvent(event);
}

namespace {

// The Markdown of the greeting as rich text, its links in the accent colour.
QString greetingHtml(const std::string& markdown) {
    QTextDocument document;
    document.setDefaultFont(Fonts::text(13));
    document.setMarkdown(QString::fromStdString(markdown));
    QTextCursor cursor(&document);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextFragment piece = fragment.fragment();
            if (!piece.isValid() || !piece.charFormat().isAnchor()) continue;
            QTextCharFormat format = piece.charFormat();
            format.setForeground(Palette::accent()());
            cursor.setPosition(piece.position());
            cursor.setPosition(piece.position() + piece.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
    }
    return document.toHtml();
}

QWidget* makeAuthorCard() {
    auto* card = new Card;
    card->setObjectName("authorCard");
    auto* inside = new QVBoxLayout;
    inside->setContentsMargins(16, 16, 16, 16);
    inside->setSpacing(14);
    card->body()->addLayout(inside);

    auto* intro = new QHBoxLayout;
    intro->setSpacing(14);
    intro->addWidget(new AuthorImage("portrait"), 0, Qt::AlignTop);
    auto* introText = new QVBoxLayout;
    introText->setSpacing(10);
    // The greeting is the app's own text, written in Markdown for its mail link; nothing in it
    // comes from outside.
    auto* greeting = new QLabel;
    // Its link carries the accent colour of the look in force.
    Appearance::follow(*greeting, "greeting", [](QWidget& label) {
        static_cast<QLabel&>(label).setText(greetingHtml(localized(
            "Hi! I’m Mira, and I make Vorlane. I read every message: write to me at "
            "[hello@vorlane.com](mailto:hello@vorlane.com) with a question, an idea or a problem.")));
    });
    greeting->setObjectName("greeting");
    greeting->setTextFormat(Qt::RichText);
    greeting->setWordWrap(true);
    greeting->setFont(Fonts::text(13));
    greeting->setOpenExternalLinks(false);
    greeting->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    Appearance::setColours(*greeting, {{QPalette::Link, Palette::accent()}, {QPalette::WindowText, Palette::primary()}});
    QObject::connect(greeting, &QLabel::linkActivated, greeting, [](const QString& link) { openUrl(link.toStdString()); });
    introText->addWidget(greeting);
    auto* linkBox = new QWidget;
    linkBox->setObjectName("authorLinks");
    auto* flow = new FlowRow(linkBox, 6);
    for (const auto& link : authorLinks()) {
        auto* button = new SmallLinkButton(link.name);
        const std::string url = link.url;
        QObject::connect(button, &QAbstractButton::clicked, button, [url] { openUrl(url); });
        flow->addWidget(button);
    }
    introText->addWidget(linkBox);
    intro->addLayout(introText, 1);
    inside->addLayout(intro);
    inside->addWidget(new RowDivider);

    auto* others = new QVBoxLayout;
    others->setSpacing(10);
    others->addWidget(makeLabel(localized("Try my other apps too:"), Fonts::text(13), Palette::secondary()));
    for (const auto& app : otherApps()) others->addWidget(new OtherAppRow(app));
    inside->addLayout(others);
    return card;
}

}  // namespace

AboutPage::AboutPage(BuildInfo build, QWidget* parent) : QWidget(parent) {
    setObjectName("aboutPage");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* actions = makeHeaderActions([this] { emit feedbackRequested(); }, [this] { emit whatsNewRequested(); });
    column->addWidget(new PageHeader(localized("About"), localized("Vorlane %@", {versionText(build)}), actions));
    auto* scroll = new QScrollArea(this);
    makePageScroll(*scroll);
    auto* content = new QWidget;
    auto* inside = new QVBoxLayout(content);
    inside->setContentsMargins(20, 0, 20, 20);
    inside->addWidget(makeAuthorCard());
    inside->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
}

}  // namespace vorlane
