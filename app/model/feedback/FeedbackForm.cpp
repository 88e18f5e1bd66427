#include "app/model/feedback/FeedbackForm.h"

#include <QPointer>
#include <QString>

#include "app/services/Texts.h"

namespace vorlane {

std::string trimmedMessage(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

std::string trimmedAddress(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

FeedbackForm::FeedbackForm(FeedbackSender sender, std::string locale, QObject* parent)
    : QObject(parent), sender_(std::move(sender)), locale_(std::move(locale)) {}

void FeedbackForm::setMessage(std::string message) {
    if (message == message_) return;
    message_ = std::move(message);
    characters_ = characterCount(message_);
    emit changed();
}

void FeedbackForm::setEmail(std::string email) {
    if (email == email_) return;
    email_ = std::move(email);
    emit changed();
}

std::string FeedbackForm::counterText() const {
    if (!overLimit()) return "";
    return localized("%lld of %lld characters", {characters_, FeedbackSender::kLimit});
}

bool FeedbackForm::canSend() const {
    return !closed_ && phase_ != Phase::sending && phase_ != Phase::sent && !overLimit() &&
           !trimmedMessage(message_).empty();
}

void FeedbackForm::send() {
    if (!canSend()) return;
    phase_ = Phase::sending;
    emit changed();
    QPointer<FeedbackForm> self(this);
    sender_.send(trimmedMessage(message_), trimmedAddress(email_), metaLine(), [self](bool accepted) {
        if (self) self->finish(accepted);
    });
}

void FeedbackForm::finish(bool accepted) {
    if (closed_) return;
    phase_ = accepted ? Phase::sent : Phase::failed;
    emit changed();
}

void FeedbackForm::close() { closed_ = true; }

}  // namespace vorlane
