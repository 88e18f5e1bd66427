#include "app/ui/proxies/ProxyFields.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/services/Texts.h"
#include "app/ui/detail/DetailSection.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Marks.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/Rows.h"
#include "app/ui/kit/SquareSegments.h"

namespace vorlane {
namespace {

constexpr int kLabelColumn = 64;
constexpr const char* kServerPrompt = "proxy.example.com";

// A field without a frame of its own: the card row around it is the frame.
QLineEdit* plainField(const char* name, const QFont& font, const std::string& prompt = {}) {
    auto* field = new QLineEdit;
    field->setObjectName(name);
    field->setFrame(false);
    field->setFont(font);
    field->setPlaceholderText(QString::fromStdString(prompt));
    field->setMinimumWidth(200);
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Appearance::setColours(*field, {{QPalette::Base, QColor(Qt::transparent)},
                                    {QPalette::Text, Palette::primary()},
                                    {QPalette::PlaceholderText, Palette::tertiary()},
                                    {QPalette::Highlight, Palette::withOpacity(Palette::accent(), 0.35)},
                                    {QPalette::HighlightedText, Palette::primary()}});
    return field;
}

void showText(QLineEdit* field, const std::string& text) {
    const QString shown = QString::fromStdString(text);
    if (field->text() == shown) return;
    const int cursor = field->cursorPosition();
    field->setText(shown);
    field->setCursorPosition(std::min(cursor, static_cast<int>(shown.size())));
}

QWidget* caption(const std::string& text) { return makeLabel(text, Fonts::text(11), Palette::secondary(), true); }

}  // namespace

ProxyFields::ProxyFields(ProxyDraft draft, QWidget* parent) : QWidget(parent), draft_(std::move(draft)) {
    setObjectName("proxyFields");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    errorRow_ = new QWidget;
    errorRow_->setObjectName("errorRow");
    auto* errorLine = new QHBoxLayout(errorRow_);
    errorLine->setContentsMargins(0, 0, 0, 0);
    errorLine->setSpacing(6);
    errorLine->addWidget(new ColourSquare(Palette::amber(), 7), 0, Qt::AlignVCenter);
    errorText_ = makeLabel("", Fonts::text(11), Palette::amber(), true);
    errorText_->setObjectName("error");
    errorLine->addWidget(errorText_, 1);
    errorRow_->hide();
    column->addWidget(errorRow_);

    name_ = plainField("name", Fonts::text(13));
    kind_ = new SquareSegments({{static_cast<int>(ProxyKind::socks5), "SOCKS5"}, {static_cast<int>(ProxyKind::http), "HTTP"}},
                               static_cast<int>(draft_.kind));
    kind_->setObjectName("kind");
    host_ = plainField("host", Fonts::mono(12), kServerPrompt);
    port_ = plainField("port", Fonts::mono(12));
    auto* server = new Card;
    server->body()->addWidget(new CardRow(localized("Name"), std::nullopt, kLabelColumn, name_));
    server->body()->addWidget(new RowDivider(14));
    server->body()->addWidget(new CardRow(localized("Type"), std::nullopt, kLabelColumn, kind_));
    server->body()->addWidget(new RowDivider(14));
    server->body()->addWidget(new CardRow(localized("Server"), std::nullopt, kLabelColumn, host_));
    server->body()->addWidget(new RowDivider(14));
    server->body()->addWidget(new CardRow(localized("Port"), std::nullopt, kLabelColumn, port_));
    auto* serverBlock = new QWidget;
    auto* serverColumn = new QVBoxLayout(serverBlock);
    serverColumn->setContentsMargins(0, 0, 0, 0);
    serverColumn->setSpacing(6);
    serverColumn->addWidget(server);
    serverColumn->addWidget(caption(localized("Paste the line host:port:login:password into Server")));
    column->addWidget(new DetailSection(localized("Server"), serverBlock));

    login_ = plainField("login", Fonts::mono(12), localized("Optional"));
    password_ = plainField("password", Fonts::mono(12));
    password_->setEchoMode(QLineEdit::Password);
    auto* credentials = new Card;
    credentials->body()->addWidget(new CardRow(localized("Login"), std::nullopt, kLabelColumn, login_));
    credentials->body()->addWidget(new RowDivider(14));
    credentials->body()->addWidget(new CardRow(localized("Password"), std::nullopt, kLabelColumn, password_));
    auto* loginBlock = new QWidget;
    auto* loginColumn = new QVBoxLayout(loginBlock);
    loginColumn->setContentsMargins(0, 0, 0, 0);
    loginColumn->setSpacing(6);
    loginColumn->addWidget(credentials);
    // Where the password goes and who can read it: the keyring, and the service's copy that lets
    // it route before the app starts.
    loginColumn->addWidget(caption(localized("Your password is kept in your keyring. The Vorlane service keeps a copy "
                                             "that only root can read, so that it routes before the app starts; "
                                             "removing Vorlane deletes both.")));
    column->addWidget(new DetailSection(localized("Login"), loginBlock));

    auto changed = [this] {
        showDraft();
        emit edited();
    };
    connect(name_, &QLineEdit::textEdited, this, [this, changed](const QString& text) {
        draft_.name = text.toStdString();
        changed();
    });
    connect(host_, &QLineEdit::textEdited, this, [this, changed](const QString& text) {
        // One key more than before, at the end: the person is typing the line out.
        const std::string before = draft_.host;
        const std::string typed = text.toStdString();
        const bool keyAtEnd = typed.size() > before.size() && typed.compare(0, before.size(), before) == 0 &&
                              text.size() == QString::fromStdString(before).size() + 1;
        const bool filled = draft_.setHost(typed);
        changed();
        // A line typed out is taken at the port's first digit: the rest of it goes on in Port
        // rather than onto the end of the address.
        if (filled && keyAtEnd) {
            port_->setFocus(Qt::OtherFocusReason);
            port_->end(false);
        }
    });
    connect(port_, &QLineEdit::textEdited, this, [this, changed](const QString& text) {
        draft_.port = text.toStdString();
        changed();
    });
    connect(login_, &QLineEdit::textEdited, this, [this, changed](const QString& text) {
        draft_.username = text.toStdString();
        changed();
    });
    connect(password_, &QLineEdit::textEdited, this, [this, changed](const QString& text) {
        draft_.forgetPassword();
        draft_.password = text.toStdString();
        changed();
    });
    connect(kind_, &SquareSegments::picked, this, [this, changed](const QVariant& value) {
        draft_.kind = static_cast<ProxyKind>(value.toInt());
        changed();
    });
    showDraft();
}

ProxyFields::~ProxyFields() { forgetPassword(); }

void ProxyFields::setDraft(ProxyDraft draft) {
    draft_.forgetPassword();
    draft_ = std::move(draft);
    showDraft();
}

void ProxyFields::forgetPassword() {
    draft_.forgetPassword();
    password_->clear();
}

void ProxyFields::setError(const std::optional<std::string>& error) {
    errorRow_->setVisible(error.has_value());
    const QString text = error ? QString::fromStdString(*error) : QString();
    if (errorText_->text() != text) errorText_->setText(text);
}

std::optional<std::string> ProxyFields::error() const {
    if (errorRow_->isHidden()) return std::nullopt;
    return errorText_->text().toStdString();
}

void ProxyFields::showDraft() {
    showText(name_, draft_.name);
    showText(host_, draft_.host);
    showText(port_, draft_.port);
    showText(login_, draft_.username);
    showText(password_, draft_.password);
    kind_->setSelection(static_cast<int>(draft_.kind));
    port_->setPlaceholderText(draft_.kind == ProxyKind::http ? QStringLiteral("8080") : QStringLiteral("1080"));
}

}  // namespace vorlane
