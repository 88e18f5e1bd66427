#include "app/ui/journal/JournalLine.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Marks.h"
#include "app/ui/kit/Palette.h"

namespace vorlane {
namespace {
constexpr int kSquare = 6;
constexpr int kSquareTop = 4;  // level with the first line of text
}  // namespace

namespace JournalLines {

PaletteColor color(const JournalEntry& entry) {
    switch (entry.kind) {
        case JournalEntry::Kind::info: return Palette::grey();
        case JournalEntry::Kind::change: return Palette::blue();
        case JournalEntry::Kind::outage: return Palette::dropout();
        case JournalEntry::Kind::recovered: return Palette::accent();
        case JournalEntry::Kind::warning: return entry.end ? Palette::unprotected() : Palette::amber();
    }
    return Palette::grey();
}

std::optional<std::string> appName(const AppModel& model, const JournalEntry& entry) {
    if (!entry.route) return localized("All apps");
    if (const auto rule = model.list().route(*entry.route)) return rule->application.name;
    return std::nullopt;
}

QString clock(Date date) {
    const auto local = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(date.unixTime()));
    return TextCatalog::locale().toString(local.time(), QStringLiteral("HH:mm:ss"));
}

}  // namespace JournalLines

JournalLine::JournalLine(const AppModel& model, const JournalEntry& entry, bool showApp, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* time = makeLabel(JournalLines::clock(entry.date).toStdString(), Fonts::mono(11), Palette::secondary());
    time->setObjectName("journalTime");
    time->setFixedWidth(kTimeWidth);
    row->addWidget(time, 0, Qt::AlignTop);

    auto* mark = new QWidget;
    auto* markColumn = new QVBoxLayout(mark);
    markColumn->setContentsMargins(0, kSquareTop, 0, 0);
    markColumn->addWidget(new ColourSquare(JournalLines::color(entry), kSquare));
    row->addWidget(mark, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    if (showApp) {
        if (const auto name = JournalLines::appName(model, entry)) {
            auto* label = makeLabel(*name, Fonts::text(11, QFont::DemiBold), Palette::primary());
            label->setObjectName("journalApp");
            texts->addWidget(label);
        }
    }
    auto* text = makeLabel(entry.shownText(model.now()), Fonts::text(12), Palette::primary(), true);
    text->setObjectName("journalText");
    texts->addWidget(text);
    row->addLayout(texts, 1);
}

}  // namespace vorlane
