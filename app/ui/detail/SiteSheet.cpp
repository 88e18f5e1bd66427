#include "app/ui/detail/SiteSheet.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/detail/DetailSection.h"
#include "app/ui/kit/SheetWindow.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Marks.h"
#include "app/ui/kit/ModeLabels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SquareEditor.h"
#include "app/ui/kit/SquareField.h"
#include "app/ui/kit/SquareMenu.h"
#include "app/ui/kit/SquareSegments.h"
#include "engine/support/Text.h"

namespace vorlane {
namespace {
constexpr std::size_t kRejectedShown = 3;

std::string explanationFor(SiteDraft::Kind kind) {
    switch (kind) {
        case SiteDraft::Kind::one: return localized("The site and its subdomains go this way in every app on this computer.");
        case SiteDraft::Kind::several:
            return localized("One site per line; links work too. Each one with its subdomains goes this way in every app on this computer.");
        case SiteDraft::Kind::zones:
            return localized("One zone per line: .de, .fr, .es. Every site in the zone goes this way in every app; sites pinned on their own keep their route.");
    }
    return {};
}

bool blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}
}  // namespace

std::string siteSheetRouteTitle(const SiteDraft& draft, const RoutingProfile& profile) {
    if (draft.mode != AppMode::proxy) return ModeLabels::title(draft.mode);
    const auto proxy = profile.proxy(draft.proxyID);
    return localized("Through %@", {proxy ? proxy->name : std::string()});
}

std::vector<PopupMenu::Item> siteSheetRouteItems(const SiteDraft& draft, const RoutingProfile& profile,
                                                 const std::function<void(SiteDraft)>& apply) {
    std::vector<PopupMenu::Item> items;
    for (const auto& proxy : profile.proxies) {
        const Uuid id = proxy.id;
        items.push_back({localized("Through %@", {proxy.name}), draft.mode == AppMode::proxy && draft.proxyID == id,
                         [draft, apply, id] {
                             SiteDraft next = draft;
                             next.mode = AppMode::proxy;
                             next.proxyID = id;
                             apply(next);
                         }});
    }
    for (AppMode mode : {AppMode::direct, AppMode::bypass, AppMode::blocked}) {
        items.push_back({ModeLabels::title(mode), draft.mode == mode, [draft, apply, mode] {
                             SiteDraft next = draft;
                             next.mode = mode;
                             apply(next);
                         }});
    }
    return items;
}

SitePreview siteSheetPreview(const std::string& text, SiteDraft::Kind kind) {
    SitePreview preview;
    const auto parsed = SiteDraft::parse(text, kind == SiteDraft::Kind::zones);
    if (!parsed.domains.empty()) preview.recognized = localized("Recognized: %lld", {parsed.domains.size()});
    if (!parsed.rejected.empty()) {
        std::vector<std::string> first(parsed.rejected.begin(),
                                       parsed.rejected.begin() + static_cast<std::ptrdiff_t>(std::min(kRejectedShown, parsed.rejected.size())));
        preview.rejected = localized("Not recognized: %@", {localizedList(first)});
    }
    return preview;
}

SiteSheet::SiteSheet(AppModel& model, std::optional<SiteGroup> editing, QWidget* parent)
    : QDialog(parent), model_(model), editing_(std::move(editing)) {
    makeSheet(*this);
    setFixedWidth(kWidth);

    // What the sheet starts from.
    if (editing_) {
        draft_ = model.sites().draft(*editing_);
    } else {
        draft_.proxyID = model.profile().proxies.empty() ? std::nullopt : std::optional<Uuid>(model.profile().proxies.front().id);
        draft_.mode = draft_.proxyID ? AppMode::proxy : AppMode::direct;
    }
    const bool adding = !editing_;
    const bool zones = editing_ && editing_->kind == SiteGroup::Kind::zones;

    auto* column = sheetColumn(*this);
    column->setSizeConstraint(QLayout::SetFixedSize);

    const std::string title = adding ? localized("Add sites") : zones ? localized("Edit zones") : localized("Edit group");
    setWindowTitle(QString::fromStdString(title));
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(makeLabel(title, Fonts::text(17, QFont::Bold), Palette::primary()));
    titleRow->addStretch(1);
    if (adding) {
        kinds_ = new SquareSegments({{static_cast<int>(SiteDraft::Kind::one), localized("One site")},
                                     {static_cast<int>(SiteDraft::Kind::several), localized("Several")},
                                     {static_cast<int>(SiteDraft::Kind::zones), localized("Domain zone")}},
                                    static_cast<int>(draft_.kind));
        kinds_->setObjectName("kinds");
        connect(kinds_, &SquareSegments::picked, this,
                [this](const QVariant& value) { setKind(static_cast<SiteDraft::Kind>(value.toInt())); });
        titleRow->addWidget(kinds_);
    }
    column->addLayout(titleRow);

    explanation_ = makeLabel("", Fonts::text(13), Palette::secondary(), true);
    explanation_->setFixedWidth(kWidth - 40);
    column->addWidget(explanation_);

    siteField_ = new SquareField("example.com", true, [this] { save(); });
    siteField_->setObjectName("site");
    // An edited text drops the error of the text that was saved.
    connect(siteField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        draft_.text = text.toStdString();
        error_.reset();
        showDraft();
    });
    column->addWidget(siteField_);

    severalBlock_ = new QWidget;
    auto* severalColumn = new QVBoxLayout(severalBlock_);
    severalColumn->setContentsMargins(0, 0, 0, 0);
    severalColumn->setSpacing(14);
    auto* editorBlock = new QVBoxLayout;
    editorBlock->setSpacing(6);
    editor_ = new SquareEditor("", true, 160);
    editor_->setObjectName("sites");
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        if (showing_) return;
        draft_.text = editor_->value();
        error_.reset();
        showDraft();
    });
    editorBlock->addWidget(editor_);
    auto* preview = new QHBoxLayout;
    preview->setSpacing(8);
    recognized_ = makeLabel("", Fonts::text(11), Palette::secondary());
    recognized_->setObjectName("recognized");
    rejected_ = makeLabel("", Fonts::text(11), Palette::amber());
    rejected_->setObjectName("rejected");
    preview->addWidget(recognized_);
    preview->addWidget(rejected_, 1);
    editorBlock->addLayout(preview);
    severalColumn->addLayout(editorBlock);
    auto* nameBlock = new QVBoxLayout;
    nameBlock->setSpacing(6);
    nameField_ = new SquareField("", false);
    nameField_->setObjectName("name");
    nameField_->setValue(draft_.name);
    connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& text) { draft_.name = text.toStdString(); });
    nameBlock->addWidget(nameField_);
    if (adding) {
        auto* note = makeLabel(localized("One row in the list with one route for all of them. Without a name, it is named after its sites"),
                               Fonts::text(11), Palette::secondary(), true);
        nameBlock->addWidget(note);
    }
    severalColumn->addLayout(nameBlock);
    column->addWidget(severalBlock_);

    if (adding) {
        auto* route = new QHBoxLayout;
        route->setSpacing(10);
        route->addWidget(sectionTitle(localized("Route")));
        routeMenu_ = new SquareMenu(siteSheetRouteTitle(draft_, model.profile()), [this] {
            return siteSheetRouteItems(draft_, model_.profile(), [this](SiteDraft next) { applyDraft(std::move(next)); });
        });
        routeMenu_->setObjectName("route");
        route->addWidget(routeMenu_);
        route->addStretch(1);
        column->addLayout(route);
    }

    errorRow_ = new QWidget;
    errorRow_->setObjectName("errorRow");
    auto* errorLine = new QHBoxLayout(errorRow_);
    errorLine->setContentsMargins(0, 0, 0, 0);
    errorLine->setSpacing(6);
    errorText_ = makeLabel("", Fonts::text(11), Palette::amber(), true);
    errorText_->setObjectName("error");
    auto* squareHolder = new QWidget;
    squareHolder->setFixedSize(7, errorText_->fontMetrics().height());
    (new ColourSquare(Palette::amber(), 7, squareHolder))->move(0, (errorText_->fontMetrics().height() - 7) / 2);
    errorLine->addWidget(squareHolder, 0, Qt::AlignTop);
    errorLine->addWidget(errorText_, 1);
    column->addWidget(errorRow_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new SquareButton(localized("Cancel"));
    cancel->setObjectName("cancel");
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    saveButton_ = new SquareButton(adding ? localized("Add") : localized("Save"), {true});
    saveButton_->setObjectName("save");
    connect(saveButton_, &QAbstractButton::clicked, this, &SiteSheet::save);
    buttons->addWidget(saveButton_);
    column->addLayout(buttons);

    // Ctrl+Return saves from the multi-line editor (where Return types a line break).
    const auto submitFromEditor = [this] {
        if (draft_.kind != SiteDraft::Kind::one && saveButton_->isEnabled()) save();
    };
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        connect(new QShortcut(QKeySequence(Qt::CTRL | key), this), &QShortcut::activated, this, submitFromEditor);
    }
    connect(editor_, &SquareEditor::submitted, this, submitFromEditor);
    showDraft();
    (draft_.kind == SiteDraft::Kind::one ? static_cast<QWidget*>(siteField_) : editor_)->setFocus();
}

void SiteSheet::setKind(SiteDraft::Kind kind) {
    draft_.kind = kind;
    error_.reset();
    showDraft();
    (kind == SiteDraft::Kind::one ? static_cast<QWidget*>(siteField_) : editor_)->setFocus();
}

void SiteSheet::applyDraft(SiteDraft draft) {
    const bool kindChanged = draft.kind != draft_.kind;
    draft_ = std::move(draft);
    if (kindChanged) error_.reset();
    showDraft();
}

void SiteSheet::showDraft() {
    showing_ = true;
    const bool one = draft_.kind == SiteDraft::Kind::one;
    const bool zones = draft_.kind == SiteDraft::Kind::zones;
    if (kinds_) kinds_->setSelection(static_cast<int>(draft_.kind));
    explanation_->setText(QString::fromStdString(explanationFor(draft_.kind)));
    siteField_->setVisible(one);
    severalBlock_->setVisible(!one);
    if (siteField_->value() != draft_.text) siteField_->setValue(draft_.text);
    if (editor_->value() != draft_.text) editor_->setValue(draft_.text);
    editor_->setPlaceholder(zones ? ".de\n.fr\n.es" : "moneytransfer.com\ndigitalbank.com\npaywallet.com");
    nameField_->setPlaceholderText(QString::fromStdString(zones ? localized("Group name, for example Europe")
                                                                : localized("Group name, for example Banks")));
    const SitePreview preview = siteSheetPreview(draft_.text, draft_.kind);
    recognized_->setText(QString::fromStdString(preview.recognized));
    rejected_->setText(QString::fromStdString(preview.rejected));
    recognized_->setVisible(!preview.recognized.empty());
    rejected_->setVisible(!preview.rejected.empty());
    if (routeMenu_) routeMenu_->setTitle(siteSheetRouteTitle(draft_, model_.profile()));
    const bool hasError = error_ && !error_->empty();
    errorRow_->setVisible(hasError);
    errorText_->setText(hasError ? QString::fromStdString(*error_) : QString());
    saveButton_->setEnabled(!blank(draft_.text));
    showing_ = false;
}

void SiteSheet::save() {
    SiteDraft handed = draft_;
    // A proxy deleted while the sheet was open is not handed on: the model picks the route.
    if (handed.proxyID && !model_.profile().proxy(handed.proxyID)) handed.proxyID.reset();
    error_ = model_.sites().addSites(handed, editing_ ? std::optional<Uuid>(editing_->id) : std::nullopt);
    if (!error_) {
        accept();
        return;
    }
    showDraft();
}

}  // namespace vorlane
