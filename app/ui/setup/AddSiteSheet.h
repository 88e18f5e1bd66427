#pragma once
// The small sheet of the apps stage that adds one site to a goal: a field for the site, the
// error of the last try in amber under it, Cancel (Escape) and Add (Return). The text goes to
// the add function as typed; the function's answer is an error to show, or nothing, which
// closes the sheet.
#include <functional>
#include <optional>
#include <string>

#include <QDialog>

class QLabel;

namespace vorlane {

class SquareButton;
class SquareField;

class AddSiteSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 420;
    using Add = std::function<std::optional<std::string>(const std::string& typed)>;

    AddSiteSheet(Add add, QWidget* parent = nullptr);

    SquareField* field() const { return field_; }
    SquareButton* addButton() const { return add_; }
    const std::optional<std::string>& error() const { return error_; }
    void submit();

private:
    void showState();

    Add addFunction_;
    std::optional<std::string> error_;
    SquareField* field_ = nullptr;
    QLabel* errorText_ = nullptr;
    SquareButton* add_ = nullptr;
};

}  // namespace vorlane
