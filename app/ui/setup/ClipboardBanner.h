#pragma once
// The lime offer of a proxy line found on the clipboard: what was found (host, port and login,
// never the password), "Not now" and "Add it".
#include <QWidget>

#include "engine/apps/ProxyImport.h"

namespace vorlane {

class AppModel;
class SquareButton;

class ClipboardBanner : public QWidget {
    Q_OBJECT
public:
    ClipboardBanner(AppModel& model, const ProxyImport& found, QWidget* parent = nullptr);
    SquareButton* dismissButton() const { return dismiss_; }
    SquareButton* adoptButton() const { return adopt_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SquareButton* dismiss_ = nullptr;
    SquareButton* adopt_ = nullptr;
};

}  // namespace vorlane
