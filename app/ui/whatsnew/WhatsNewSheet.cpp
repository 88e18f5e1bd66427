#include "app/ui/whatsnew/WhatsNewSheet.h"

#include <algorithm>
#include <memory>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include "app/model/AppModel.h"
#include "app/model/feedback/ReleaseNotesFeed.h"
#include "app/services/BuildInfo.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/LinkButton.h"
#include "app/ui/kit/Marks.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/ScrollFocusRing.h"
#include "app/ui/kit/SheetWindow.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/Tag.h"

namespace vorlane {

namespace {

constexpr int kInner = WhatsNewSheet::kWidth - 2 * kSheetPadding;
// The width of a release's text: the list's, less room for its scroll bar. A fixed width keeps
// the list's least height that of its text at that width, so that a short list never scrolls.
constexpr int kTextWidth = kInner - 16;

}  // namespace

std::string WhatsNewSheet::heading(const ReleaseNote& note) {
    return note.version + " (" + std::to_string(note.build) + ")";
}

WhatsNewSheet::Mark WhatsNewSheet::mark(std::int64_t build, std::int64_t current) {
    if (build == current) return Mark::thisVersion;
    return build > current ? Mark::newer : Mark::none;
}

std::string WhatsNewSheet::dateText(const QDateTime& date, const QLocale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where(locale.name().toStdString().c_str());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(where, status));
    std::string out;
    if (U_SUCCESS(status)) {
        const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("yMMMMd"), status);
        icu::SimpleDateFormat format(pattern, where, status);
        // The day as the feed dated it, in the reader's own zone.
        format.adoptTimeZone(icu::TimeZone::createDefault());
        icu::UnicodeString text;
        format.format(static_cast<UDate>(date.toMSecsSinceEpoch()), text);
        if (U_SUCCESS(status)) text.toUTF8String(out);
    }
    if (out.empty()) out = QLocale::c().toString(date.toLocalTime().date(), QStringLiteral("d MMMM yyyy")).toStdString();
    return out;
}

std::string WhatsNewSheet::noteLanguage(const QLocale& locale) {
    std::string code = QLocale::languageToCode(locale.language()).toStdString();
    if (locale.language() == QLocale::Chinese) {
        code += locale.script() == QLocale::TraditionalHanScript ? "-Hant" : "-Hans";
    }
    return code;
}

WhatsNewSheet::WhatsNewSheet(AppHttpClient& http, WebService service, UrlOpener& urls, std::int64_t currentBuild,
                             QWidget* parent)
    : QDialog(parent), http_(http), service_(std::move(service)), urls_(urls), currentBuild_(currentBuild) {
    setObjectName("whatsNewSheet");
    makeSheet(*this);
    setWindowTitle(QString::fromStdString(localized("What's New")));
    setFixedWidth(kWidth);

    auto* column = sheetColumn(*this);
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(makeLabel(localized("What's New"), Fonts::text(17, QFont::Bold), Palette::primary()));

    // The content area: the loading row, a message, or the list of releases.
    content_ = new QWidget;
    content_->setObjectName("content");
    content_->setFixedWidth(kInner);
    auto* area = new QVBoxLayout(content_);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(0);
    loadingRow_ = new QWidget;
    loadingRow_->setObjectName("loading");
    auto* loading = new QHBoxLayout(loadingRow_);
    loading->setContentsMargins(0, 0, 0, 0);
    loading->setSpacing(8);
    loading->addWidget(new BusyMark(Palette::secondary()), 0, Qt::AlignVCenter);
    loading->addWidget(makeLabel(localized("Loading…"), Fonts::text(13), Palette::secondary()), 0, Qt::AlignVCenter);
    loading->addStretch(1);
    area->addWidget(loadingRow_);
    message_ = makeLabel("", Fonts::text(13), Palette::secondary(), true);
    message_->setObjectName("message");
    message_->setFixedWidth(kInner);
    area->addWidget(message_);
    list_ = new QScrollArea;
    list_->setObjectName("releases");
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setAutoFillBackground(false);
    list_->viewport()->setAutoFillBackground(false);
    new ScrollFocusRing(*list_);
    area->addWidget(list_);
    area->addStretch(1);
    column->addWidget(content_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto* all = new LinkButton(localized("All releases"));
    all->setObjectName("allReleases");
    connect(all, &QAbstractButton::clicked, this, [this] { urls_.open(service_.changelogURL()); });
    buttons->addWidget(all);
    buttons->addStretch(1);
    auto* close = new SquareButton(localized("Close"), {.prominent = true});
    close->setObjectName("close");
    connect(close, &QAbstractButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    column->addLayout(buttons);
    showState();
}

void WhatsNewSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    load();
}

void WhatsNewSheet::keyPressEvent(QKeyEvent* event) {
    // Return closes, as the Close button's default action.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void WhatsNewSheet::done(int result) {
    closed_ = true;
    QDialog::done(result);
}

void WhatsNewSheet::load() {
    if (loadStarted_) return;
    loadStarted_ = true;
    QPointer<WhatsNewSheet> self(this);
    ReleaseNotesFeed::fetch(http_, service_, [self](std::optional<std::vector<ReleaseNote>> notes) {
        if (self && !self->closed_) self->showNotes(std::move(notes));
    });
}

void WhatsNewSheet::showNotes(std::optional<std::vector<ReleaseNote>> notes) {
    if (!notes) {
        state_ = State::failed;
    } else {
        notes_ = std::move(*notes);
        state_ = notes_.empty() ? State::noReleases : State::notes;
    }
    showState();
}

void WhatsNewSheet::showState() {
    loadingRow_->setVisible(state_ == State::loading);
    message_->setVisible(state_ == State::failed || state_ == State::noReleases);
    if (state_ == State::failed) {
        message_->setText(
            QString::fromStdString(localized("Couldn't load the list of changes. It's also on %@", {service_.domain()})));
    } else if (state_ == State::noReleases) {
        message_->setText(QString::fromStdString(localized("No releases yet. They will be listed here.")));
    }
    list_->setVisible(state_ == State::notes);
    if (state_ == State::notes) {
        auto* releases = new QWidget;
        releases->setAutoFillBackground(false);
        auto* stack = new QVBoxLayout(releases);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(18);
        for (const ReleaseNote& note : notes_) stack->addWidget(entry(note));
        stack->addStretch(1);
        list_->setWidget(releases);
        const int height = releases->heightForWidth(kInner);
        list_->setFixedHeight(std::clamp(height > 0 ? height : releases->sizeHint().height(), kMinimumContent,
                                         kMaximumContent));
    }
    content_->setMinimumHeight(kMinimumContent);
    content_->setMaximumHeight(kMaximumContent);
}

QWidget* WhatsNewSheet::entry(const ReleaseNote& note) const {
    auto* entry = new QWidget;
    entry->setObjectName(QStringLiteral("release-%1").arg(note.build));
    auto* stack = new QVBoxLayout(entry);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* title = makeLabel(heading(note), Fonts::mono(13, QFont::Bold), Palette::primary());
    title->setObjectName("heading");
    header->addWidget(title, 0, Qt::AlignVCenter);
    const Mark shown = mark(note.build, currentBuild_);
    if (shown != Mark::none) {
        auto* tag = shown == Mark::thisVersion ? new Tag(localized("This version"), Palette::accent()())
                                               : new Tag(localized("New"), Palette::amber()());
        tag->setObjectName("mark");
        header->addWidget(tag, 0, Qt::AlignVCenter);
    }
    if (note.date) {
        auto* date = makeLabel(dateText(*note.date, TextCatalog::locale()), Fonts::text(11), Palette::secondary());
        date->setObjectName("date");
        header->addWidget(date, 0, Qt::AlignVCenter);
    }
    header->addStretch(1);
    stack->addLayout(header);
    // The feed's text as it is: never read as markup.
    auto* text = makeLabel(note.text(noteLanguage(TextCatalog::locale())), Fonts::text(13), Palette::primary(), true);
    text->setObjectName("text");
    text->setFixedWidth(kTextWidth);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(text);
    return entry;
}

WhatsNewSheet* presentWhatsNewSheet(QWidget* over, AppModel& model) {
    return presentWhatsNewSheet(over, model, BuildInfo::compiled());
}

WhatsNewSheet* presentWhatsNewSheet(QWidget* over, AppModel& model, const BuildInfo& build) {
    auto* sheet = new WhatsNewSheet(model.support().http(), model.support().service(), model.appServices().urls,
                                    build.build, over);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

}  // namespace vorlane
