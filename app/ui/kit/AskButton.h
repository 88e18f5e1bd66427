#pragma once
// "Ask a question": with a Russian interface the button opens Vorlane's bot in Telegram, with any
// other it runs the action its page gives (the feedback form). The language is read again at
// every click and whenever the button is shown or repainted, so a new interface language shows
// without rebuilding the button.
#include <functional>

#include <QIcon>
#include <QLocale>
#include <QUrl>

#include "app/ui/kit/SquareButton.h"

class QPainter;
class QRectF;

namespace vorlane {

namespace Support {
// The address of Vorlane's bot in Telegram.
const QUrl& botURL();
// Whether the interface language is exactly Russian ("ru"); a locale without a language is not.
bool isRussian(const QLocale& locale);
// The same for the interface locale in force.
bool isRussian();
}  // namespace Support

// Telegram's round blue icon with the white paper plane, filling `box` (a square).
void paintTelegramIcon(QPainter& painter, const QRectF& box);
// The icon as a QIcon that draws itself at any size.
QIcon telegramIcon();

class AskButton : public SquareButton {
    Q_OBJECT
public:
    static constexpr int kIconSize = 15;

    // `form`: what a click does when the interface is not Russian.
    explicit AskButton(std::function<void()> form, QWidget* parent = nullptr);

    // Whether the button is showing its Telegram face.
    bool showsBot() const { return bot_; }
    // Reads the interface language again and changes the icon and tooltip to match.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void activate();

    std::function<void()> form_;
    bool bot_ = false;
    bool styled_ = false;
};

}  // namespace vorlane
