#include "app/ui/feedback/FeedbackSheet.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/BuildInfo.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Marks.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SheetWindow.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SquareEditor.h"
#include "app/ui/kit/SquareField.h"
#include "app/ui/kit/SymbolMark.h"

namespace vorlane {

namespace {

constexpr int kInner = FeedbackSheet::kWidth - 2 * kSheetPadding;
constexpr int kEditorHeight = 180;
constexpr int kEmailWidth = 280;
constexpr int kEmailHeight = 28;

// The failure text as markup: the translation escaped, the support address a mail link in red.
QString failureMarkup() {
    const std::string address(WebService::kSupportEmail);
    const QString marker = QStringLiteral("\u0001");
    const QString text = QString::fromStdString(
        localized("Couldn't send. Your text is still here: try again, or write to %@", {marker.toStdString()}));
    const QString link = QStringLiteral("<a href=\"mailto:%1\" style=\"color:%2\">%1</a>")
                             .arg(QString::fromStdString(address).toHtmlEscaped(), Palette::red()().name());
    QString escaped = text.toHtmlEscaped();
    escaped.replace(marker, link);
    return escaped;
}

}  // namespace

FeedbackSheet::FeedbackSheet(FeedbackForm* form, UrlOpener& urls, QWidget* parent)
    : QDialog(parent), form_(form), urls_(urls) {
    form_->setParent(this);
    setObjectName("feedbackSheet");
    makeSheet(*this);
    setWindowTitle(QString::fromStdString(localized("Send Feedback")));
    setFixedWidth(kWidth);

    auto* column = sheetColumn(*this);
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(makeLabel(localized("Send Feedback"), Fonts::text(17, QFont::Bold), Palette::primary()));

    // After an accepted send: the thanks and Close.
    thanks_ = new QWidget;
    thanks_->setObjectName("thanks");
    thanks_->setFixedWidth(kInner);
    auto* thanksColumn = new QVBoxLayout(thanks_);
    thanksColumn->setContentsMargins(0, 0, 0, 0);
    thanksColumn->setSpacing(14);
    auto* thanksRow = new QHBoxLayout;
    thanksRow->setSpacing(6);
    auto* check = new SymbolMark("checkmark.circle.fill", 13, Palette::accent());
    thanksRow->addWidget(check, 0, Qt::AlignTop);
    auto* thanksText = makeLabel(localized("Thank you! I read every message and reply to the email you left"),
                                 Fonts::text(13), Palette::primary(), true);
    thanksText->setFixedWidth(kInner - check->sizeHint().width() - thanksRow->spacing());
    thanksRow->addWidget(thanksText, 1);
    thanksColumn->addLayout(thanksRow);
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    auto* close = new SquareButton(localized("Close"), {.prominent = true});
    close->setObjectName("close");
    connect(close, &QAbstractButton::clicked, this, &QDialog::accept);
    closeRow->addWidget(close);
    thanksColumn->addLayout(closeRow);
    column->addWidget(thanks_);

    // The form, in every other phase.
    compose_ = new QWidget;
    compose_->setObjectName("compose");
    auto* composeColumn = new QVBoxLayout(compose_);
    composeColumn->setContentsMargins(0, 0, 0, 0);
    composeColumn->setSpacing(14);
    auto* lead =
        makeLabel(localized("What works, what doesn't, what's missing. Only your text and the line below are sent"),
                  Fonts::text(12), Palette::secondary(), true);
    lead->setFixedWidth(kInner);
    composeColumn->addWidget(lead);
    editor_ = new SquareEditor("", false, kEditorHeight);
    editor_->setObjectName("message");
    editor_->setFont(Fonts::text(13));
    editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    editor_->setFixedWidth(kInner);
    composeColumn->addWidget(editor_);
    auto* metaRow = new QHBoxLayout;
    meta_ = makeLabel(form_->metaLine(), Fonts::mono(10), Palette::tertiary());
    meta_->setObjectName("meta");
    metaRow->addWidget(meta_, 1, Qt::AlignVCenter);
    counter_ = makeLabel("", Fonts::text(11), Palette::red());
    counter_->setObjectName("counter");
    metaRow->addWidget(counter_, 0, Qt::AlignVCenter);
    composeColumn->addLayout(metaRow);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    email_ = new SquareField(localized("Your email for a reply (optional)"), false, [this] { form_->send(); });
    email_->setObjectName("email");
    email_->setFont(Fonts::text(12));
    email_->setFixedSize(kEmailWidth, kEmailHeight);
    actions->addWidget(email_);
    actions->addStretch(1);
    busy_ = new BusyMark(Palette::secondary());
    busy_->setObjectName("sending");
    actions->addWidget(busy_, 0, Qt::AlignVCenter);
    auto* cancel = new SquareButton(localized("Cancel"));
    cancel->setObjectName("cancel");
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);  // Escape rejects as well
    actions->addWidget(cancel);
    send_ = new SquareButton(localized("Send"), {.prominent = true});
    send_->setObjectName("send");
    connect(send_, &QAbstractButton::clicked, form_, &FeedbackForm::send);
    actions->addWidget(send_);
    composeColumn->addLayout(actions);
    failure_ = new QLabel;
    failure_->setObjectName("failure");
    failure_->setTextFormat(Qt::RichText);
    failure_->setText(failureMarkup());
    failure_->setFont(Fonts::text(12));
    setTextColour(failure_, Palette::primary());
    failure_->setWordWrap(true);
    failure_->setFixedWidth(kInner);
    failure_->setOpenExternalLinks(false);
    failure_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(failure_, &QLabel::linkActivated, this, [this](const QString& link) { urls_.open(link.toStdString()); });
    composeColumn->addWidget(failure_);
    column->addWidget(compose_);

    connect(editor_, &QPlainTextEdit::textChanged, this, [this] { form_->setMessage(editor_->value()); });
    connect(editor_, &SquareEditor::submitted, form_, &FeedbackForm::send);
    connect(email_, &QLineEdit::textChanged, this, [this] { form_->setEmail(email_->value()); });
    connect(form_, &FeedbackForm::changed, this, &FeedbackSheet::showState);
    showState();
    editor_->setFocus();
}

void FeedbackSheet::keyPressEvent(QKeyEvent* event) {
    // Return is Send while the form shows and Close after the thanks; the editor keeps Return
    // for line breaks and hands Ctrl+Return on.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (form_->phase() == FeedbackForm::Phase::sent) {
            accept();
        } else {
            form_->send();
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

void FeedbackSheet::done(int result) {
    // Whatever the send still running answers, this sheet no longer shows it.
    form_->close();
    disconnect(form_, nullptr, this, nullptr);
    QDialog::done(result);
}

void FeedbackSheet::showState() {
    const FeedbackForm::Phase phase = form_->phase();
    const bool sent = phase == FeedbackForm::Phase::sent;
    thanks_->setVisible(sent);
    compose_->setVisible(!sent);
    meta_->setText(QString::fromStdString(form_->metaLine()));
    counter_->setText(QString::fromStdString(form_->counterText()));
    counter_->setVisible(form_->overLimit());
    busy_->setVisible(phase == FeedbackForm::Phase::sending);
    send_->setEnabled(form_->canSend());
    failure_->setVisible(phase == FeedbackForm::Phase::failed);
    if (sent) thanks_->findChild<SquareButton*>("close")->setFocus();
}

FeedbackSheet* presentFeedbackSheet(QWidget* over, AppModel& model) {
    return presentFeedbackSheet(over, model, BuildInfo::compiled());
}

FeedbackSheet* presentFeedbackSheet(QWidget* over, AppModel& model, const BuildInfo& build) {
    auto form = model.support().feedbackForm(build, TextCatalog::locale().name().toStdString());
    auto* sheet = new FeedbackSheet(form.release(), model.appServices().urls, over);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

}  // namespace vorlane
