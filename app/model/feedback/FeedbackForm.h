#pragma once
// The state of the feedback form: the text being written, the reply address and where the send
// stands. A send's completion changes a form only while it is open: a closed form (close(), or
// destroyed) ignores it. Confined to the main thread.
#include <cstddef>
#include <string>

#include <QObject>

#include "app/model/feedback/FeedbackSender.h"

namespace vorlane {

class FeedbackForm final : public QObject {
    Q_OBJECT
public:
    enum class Phase { idle, sending, sent, failed };

    // `locale`: the interface locale's identifier, named in the meta line.
    FeedbackForm(FeedbackSender sender, std::string locale, QObject* parent = nullptr);

    const std::string& message() const { return message_; }
    const std::string& email() const { return email_; }
    Phase phase() const { return phase_; }
    void setMessage(std::string message);
    void setEmail(std::string email);

    std::size_t characters() const { return characters_; }
    bool overLimit() const { return characters_ > FeedbackSender::kLimit; }
    // "5001 of 5000 characters" while the text is over the limit, else "".
    std::string counterText() const;
    bool canSend() const;
    std::string metaLine() const { return sender_.metaLine(locale_); }
    const FeedbackSender& sender() const { return sender_; }

    // Sends the text without white space at its ends, the address without spaces and tabs at
    // its ends, and the meta line; nothing when it cannot be sent.
    void send();
    // The form's sheet closed: a send still running ends without changing anything.
    void close();

signals:
    void changed();

private:
    void finish(bool accepted);

    FeedbackSender sender_;
    std::string locale_;
    std::string message_;
    std::string email_;
    std::size_t characters_ = 0;
    Phase phase_ = Phase::idle;
    bool closed_ = false;
};

// The text without Unicode white space and line breaks at either end.
std::string trimmedMessage(const std::string& text);
// The text without spaces and tabs at either end (line breaks stay).
std::string trimmedAddress(const std::string& text);

}  // namespace vorlane
