#pragma once
// The sheet with the feedback form: a text, an optional reply address, the meta line that goes
// with them, and Send. After a send is accepted the form gives way to a thank-you; a refused
// one keeps the text and offers the support address. Closing the sheet forgets everything; a
// send still running ends unseen.
#include <QDialog>

#include "app/model/feedback/FeedbackForm.h"
#include "app/services/DesktopServices.h"

class QLabel;

namespace vorlane {

class AppModel;
struct BuildInfo;
class SquareButton;
class SquareEditor;
class SquareField;

class FeedbackSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 560;

    // The sheet takes the form as its child.
    FeedbackSheet(FeedbackForm* form, UrlOpener& urls, QWidget* parent = nullptr);

    FeedbackForm& form() const { return *form_; }
    SquareEditor* editor() const { return editor_; }
    SquareField* emailField() const { return email_; }
    SquareButton* sendButton() const { return send_; }
    QLabel* counter() const { return counter_; }
    QLabel* failure() const { return failure_; }
    QWidget* thanks() const { return thanks_; }

public slots:
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showState();

    FeedbackForm* form_;
    UrlOpener& urls_;
    QWidget* compose_ = nullptr;
    QWidget* thanks_ = nullptr;
    SquareEditor* editor_ = nullptr;
    SquareField* email_ = nullptr;
    QLabel* meta_ = nullptr;
    QLabel* counter_ = nullptr;
    QWidget* busy_ = nullptr;
    SquareButton* send_ = nullptr;
    QLabel* failure_ = nullptr;
};

// Opens the sheet over `over`, window-modal, deleted when it closes.
FeedbackSheet* presentFeedbackSheet(QWidget* over, AppModel& model);
FeedbackSheet* presentFeedbackSheet(QWidget* over, AppModel& model, const BuildInfo& build);

}  // namespace vorlane
