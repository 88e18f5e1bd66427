#pragma once
// The one proxy form: the draft's message above two cards, "Server" (name, type, server, port)
// and "Login" (login, password). A whole proxy line typed or pasted into Server fills the form
// (ProxyDraft::setHost). The form edits a draft of its own and says so after each change; its
// owner decides the message. The password field hides what is typed, and the form forgets the
// password when it goes away.
#include <optional>
#include <string>

#include <QWidget>

#include "app/model/proxies/ProxyDraft.h"

class QLabel;
class QLineEdit;

namespace vorlane {

class SquareSegments;

class ProxyFields : public QWidget {
    Q_OBJECT
public:
    explicit ProxyFields(ProxyDraft draft, QWidget* parent = nullptr);
    ~ProxyFields() override;

    const ProxyDraft& draft() const { return draft_; }
    void setDraft(ProxyDraft draft);
    // The message above the cards; none hides its line.
    void setError(const std::optional<std::string>& error);
    std::optional<std::string> error() const;
    // Empties the password, in the draft and in its field.
    void forgetPassword();

    QLineEdit* nameField() const { return name_; }
    QLineEdit* hostField() const { return host_; }
    QLineEdit* portField() const { return port_; }
    QLineEdit* loginField() const { return login_; }
    QLineEdit* passwordField() const { return password_; }
    SquareSegments* kindSegments() const { return kind_; }

signals:
    // After every change of the draft, by typing or by the paste rule.
    void edited();

private:
    // Shows the draft in the fields (those that differ), keeping the cursor where it is.
    void showDraft();

    ProxyDraft draft_;
    QWidget* errorRow_ = nullptr;
    QLabel* errorText_ = nullptr;
    QLineEdit* name_ = nullptr;
    SquareSegments* kind_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLineEdit* login_ = nullptr;
    QLineEdit* password_ = nullptr;
};

}  // namespace vorlane
