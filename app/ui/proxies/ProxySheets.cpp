#include "app/ui/proxies/ProxySheets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SheetWindow.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SquareEditor.h"
#include "app/ui/kit/SquareSegments.h"
#include "app/ui/proxies/ProxyFields.h"

namespace vorlane {
namespace {

// Both proxy sheets: a sheet of a fixed width.
QVBoxLayout* proxySheetColumn(QDialog& sheet, int width) {
    makeSheet(sheet);
    sheet.setFixedWidth(width);
    return sheetColumn(sheet);
}

QLabel* sheetTitle(const std::string& text) {
    auto* title = makeLabel(text, Fonts::text(17, QFont::Bold), Palette::primary());
    title->setObjectName("title");
    return title;
}

// The footer kept at the bottom: a sheet the window manager makes taller than its content has
// the room above the buttons, not between the blocks.
QLayout* bottomAligned(QLayout* footer) {
    auto* tail = new QVBoxLayout;
    tail->setSpacing(0);
    tail->addStretch(1);
    tail->addLayout(footer);
    return tail;
}

bool isReturn(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

}  // namespace

// --- adding -----------------------------------------------------------------------------------

AddProxySheet::AddProxySheet(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName("addProxySheet");
    setWindowTitle(QString::fromStdString(localized("Add a proxy")));
    form_.prefill(model_.appServices().clipboard.text());
    auto* column = proxySheetColumn(*this, kWidth);

    auto* header = new QHBoxLayout;
    header->addWidget(sheetTitle(localized("Add a proxy")));
    header->addStretch(1);
    modes_ = new SquareSegments({{false, localized("One")}, {true, localized("Several")}}, false);
    modes_->setObjectName("modes");
    connect(modes_, &SquareSegments::picked, this, [this](const QVariant& value) { setSeveral(value.toBool()); });
    header->addWidget(modes_);
    column->addLayout(header);

    fields_ = new ProxyFields(form_.draft);
    connect(fields_, &ProxyFields::edited, this, [this] {
        form_.draft = fields_->draft();
        showForm();
    });
    column->addWidget(fields_);

    severalBlock_ = new QWidget;
    auto* several = new QVBoxLayout(severalBlock_);
    several->setContentsMargins(0, 0, 0, 0);
    several->setSpacing(10);
    several->addWidget(makeLabel(localized("One per line: host:port:login:password, login:password@host:port, or socks5://… and http://…"),
                                 Fonts::text(12), Palette::secondary(), true));
    editor_ = new SquareEditor("", true, 160);
    editor_->setObjectName("lines");
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        if (showing_) return;
        form_.text = editor_->value();
        showForm();
    });
    connect(editor_, &SquareEditor::submitted, this, [this] {
        if (add_->isEnabled()) add();
    });
    several->addWidget(editor_);
    auto* typeRow = new QHBoxLayout;
    typeRow->setSpacing(8);
    typeRow->addWidget(makeLabel(localized("If no type is given"), Fonts::text(11), Palette::secondary()));
    defaultKind_ = new SquareSegments({{static_cast<int>(ProxyKind::socks5), "SOCKS5"}, {static_cast<int>(ProxyKind::http), "HTTP"}},
                                      static_cast<int>(form_.draft.kind));
    defaultKind_->setObjectName("defaultKind");
    connect(defaultKind_, &SquareSegments::picked, this,
            [this](const QVariant& value) { setDefaultKind(static_cast<ProxyKind>(value.toInt())); });
    typeRow->addWidget(defaultKind_);
    typeRow->addStretch(1);
    unrecognized_ = makeLabel("", Fonts::text(12), Palette::amber());
    unrecognized_->setObjectName("unrecognized");
    typeRow->addWidget(unrecognized_);
    several->addLayout(typeRow);
    column->addWidget(severalBlock_);

    auto* footer = new QHBoxLayout;
    paste_ = new SquareButton(localized("From clipboard"));
    paste_->setObjectName("fromClipboard");
    connect(paste_, &QAbstractButton::clicked, this, &AddProxySheet::pasteFromClipboard);
    footer->addWidget(paste_);
    footer->addStretch(1);
    auto* cancel = new SquareButton(localized("Cancel"));
    cancel->setObjectName("cancel");
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    footer->addWidget(cancel);
    add_ = new SquareButton(localized("Add"), {.prominent = true});
    add_->setObjectName("add");
    connect(add_, &QAbstractButton::clicked, this, &AddProxySheet::add);
    footer->addWidget(add_);
    column->addLayout(bottomAligned(footer));

    showForm();
    fields_->hostField()->setFocus();
}

void AddProxySheet::setSeveral(bool several) {
    form_.several = several;
    showForm();
    // Chosen by the keyboard, the focus stays on the switch (Left and Right go back and forth);
    // by a click, it goes where the person types next.
    if (!modes_->hasFocus()) (several ? static_cast<QWidget*>(editor_) : fields_->hostField())->setFocus();
}

void AddProxySheet::setText(const std::string& text) {
    form_.text = text;
    showForm();
}

void AddProxySheet::setDefaultKind(ProxyKind kind) {
    form_.draft.kind = kind;
    fields_->setDraft(form_.draft);
    showForm();
}

void AddProxySheet::pasteFromClipboard() {
    form_.paste(model_.appServices().clipboard.text());
    showForm();
}

void AddProxySheet::add() {
    if (form_.imports().empty()) return;
    model_.proxies().addFromSheet(form_);
    accept();
}

void AddProxySheet::showForm() {
    showing_ = true;
    modes_->setSelection(form_.several);
    fields_->setVisible(!form_.several);
    severalBlock_->setVisible(form_.several);
    paste_->setVisible(form_.several);
    fields_->setError(form_.formError());
    if (editor_->value() != form_.text) editor_->setValue(form_.text);
    defaultKind_->setSelection(static_cast<int>(form_.draft.kind));
    const std::string unrecognized = form_.several ? form_.unrecognized() : std::string();
    unrecognized_->setText(QString::fromStdString(unrecognized));
    unrecognized_->setVisible(!unrecognized.empty());
    add_->setText(QString::fromStdString(form_.addTitle()));
    add_->setEnabled(!form_.imports().empty());
    add_->updateGeometry();
    // As high as what it shows now.
    adjustSize();
    showing_ = false;
}

void AddProxySheet::keyPressEvent(QKeyEvent* event) {
    // Return from a field (the editor keeps its own for line breaks) takes the main button.
    if (isReturn(event) && event->modifiers() == Qt::NoModifier) {
        if (add_->isEnabled()) add();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void AddProxySheet::done(int result) {
    form_.draft.forgetPassword();
    fields_->forgetPassword();
    QDialog::done(result);
}

// --- editing ----------------------------------------------------------------------------------

EditProxySheet::EditProxySheet(AppModel& model, ProxyProfile proxy, QWidget* parent)
    : QDialog(parent), model_(model), proxy_(std::move(proxy)) {
    setObjectName("editProxySheet");
    setWindowTitle(QString::fromStdString(proxy_.name));
    original_ = ProxyDraft(proxy_, model_.proxies().password(proxy_.id));
    auto* column = proxySheetColumn(*this, kWidth);
    column->addWidget(sheetTitle(proxy_.name));
    fields_ = new ProxyFields(original_);
    connect(fields_, &ProxyFields::edited, this, &EditProxySheet::showDraft);
    column->addWidget(fields_);
    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* cancel = new SquareButton(localized("Cancel"));
    cancel->setObjectName("cancel");
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    footer->addWidget(cancel);
    save_ = new SquareButton(localized("Save"), {.prominent = true});
    save_->setObjectName("save");
    connect(save_, &QAbstractButton::clicked, this, &EditProxySheet::save);
    footer->addWidget(save_);
    column->addLayout(bottomAligned(footer));
    showDraft();
    fields_->nameField()->setFocus();
}

const ProxyDraft& EditProxySheet::draft() const { return fields_->draft(); }

void EditProxySheet::showDraft() {
    const ProxyDraft& now = fields_->draft();
    fields_->setError(now.validationError());
    save_->setEnabled(now != original_ && now.profile(proxy_.id).has_value());
    adjustSize();
}

void EditProxySheet::save() {
    if (!save_->isEnabled()) return;
    model_.proxies().saveEdit(proxy_.id, fields_->draft());
    accept();
}

void EditProxySheet::keyPressEvent(QKeyEvent* event) {
    if (isReturn(event) && event->modifiers() == Qt::NoModifier) {
        save();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void EditProxySheet::done(int result) {
    if (result != QDialog::Accepted) model_.editingProxy.set(std::nullopt);
    original_.forgetPassword();
    fields_->forgetPassword();
    QDialog::done(result);
}

}  // namespace vorlane
