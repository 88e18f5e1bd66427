#pragma once
// The two proxy sheets, window-modal dialogs opened with open(): Return takes the main button
// (when it is enabled), Escape cancels. Passwords typed into them are dropped when they close.
//
// The add sheet: one proxy in the form, or several pasted lines; what the clipboard holds is
// read when it opens (lines that name proxies wait in "Several"); "Add" hands the proxies to
// the model, which checks each one it added.
//
// The edit sheet: the stored proxy's form with its stored password; "Save" stays off while
// nothing changed or the form is invalid.
#include <QDialog>

#include "app/model/proxies/AddProxyForm.h"
#include "engine/model/RoutingProfile.h"

class QLabel;

namespace vorlane {

class AppModel;
class ProxyFields;
class SquareButton;
class SquareEditor;
class SquareSegments;

class AddProxySheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 560;
    explicit AddProxySheet(AppModel& model, QWidget* parent = nullptr);

    const AddProxyForm& form() const { return form_; }
    void setSeveral(bool several);
    void setText(const std::string& text);
    void setDefaultKind(ProxyKind kind);
    void add();
    void pasteFromClipboard();

    ProxyFields* fields() const { return fields_; }
    SquareEditor* editor() const { return editor_; }
    SquareButton* addButton() const { return add_; }
    SquareButton* pasteButton() const { return paste_; }
    QLabel* unrecognizedLabel() const { return unrecognized_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;

private:
    void showForm();

    AppModel& model_;
    AddProxyForm form_;
    SquareSegments* modes_ = nullptr;
    ProxyFields* fields_ = nullptr;
    QWidget* severalBlock_ = nullptr;
    SquareEditor* editor_ = nullptr;
    SquareSegments* defaultKind_ = nullptr;
    QLabel* unrecognized_ = nullptr;
    SquareButton* paste_ = nullptr;
    SquareButton* add_ = nullptr;
    bool showing_ = false;
};

class EditProxySheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 520;
    EditProxySheet(AppModel& model, ProxyProfile proxy, QWidget* parent = nullptr);

    const ProxyDraft& draft() const;
    const ProxyDraft& original() const { return original_; }
    void save();

    ProxyFields* fields() const { return fields_; }
    SquareButton* saveButton() const { return save_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;

private:
    void showDraft();

    AppModel& model_;
    ProxyProfile proxy_;
    ProxyDraft original_;
    ProxyFields* fields_ = nullptr;
    SquareButton* save_ = nullptr;
};

}  // namespace vorlane
