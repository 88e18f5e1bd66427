#include "app/ui/uninstall/UninstallStepRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/services/Texts.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SymbolMark.h"

namespace vorlane {
namespace {

// The marker's square: lime once the step is done, else a faint tint of the primary colour.
class MarkerSquare final : public QWidget {
public:
    explicit MarkerSquare(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(UninstallStepRow::kMarkerSize, UninstallStepRow::kMarkerSize);
    }
    void setDone(bool done) {
        done_ = done;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), done_ ? Palette::lime() : Palette::primary(0.08));
    }

private:
    bool done_ = false;
};

}  // namespace

UninstallStepRow::UninstallStepRow(int number, const std::string& title, const std::string& detail, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);

    marker_ = new MarkerSquare;
    auto* stack = new QHBoxLayout(marker_);
    stack->setContentsMargins(0, 0, 0, 0);
    number_ = makeLabel(std::to_string(number), Fonts::mono(12, QFont::Bold), Palette::secondary());
    number_->setAlignment(Qt::AlignCenter);
    number_->setObjectName("number");
    stack->addWidget(number_);
    check_ = new SymbolMark("checkmark", 11, Palette::onLime());
    check_->setObjectName("checkmark");
    stack->addWidget(check_, 0, Qt::AlignCenter);
    row->addWidget(marker_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = makeLabel(title, Fonts::text(13, QFont::DemiBold), Palette::primary());
    heading->setObjectName("title");
    texts->addWidget(heading);
    auto* explained = makeLabel(detail, Fonts::text(11), Palette::secondary(), true);
    explained->setObjectName("detail");
    texts->addWidget(explained);
    row->addLayout(texts, 1);
    row->addSpacing(8);

    remove_ = new SquareButton(localized("Remove"));
    remove_->setObjectName("remove");
    connect(remove_, &QAbstractButton::clicked, this, &UninstallStepRow::removeClicked);
    row->addWidget(remove_, 0, Qt::AlignVCenter);
    // The small progress indicator: the kit's spinner on a borderless, inert button.
    spinner_ = new SquareButton("", {.borderless = true});
    spinner_->setObjectName("spinner");
    spinner_->setBusy(true);
    spinner_->setEnabled(false);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    setState(State::waiting);
}

void UninstallStepRow::setState(State state) {
    state_ = state;
    const bool done = state == State::done;
    static_cast<MarkerSquare*>(marker_)->setDone(done);
    number_->setVisible(!done);
    check_->setVisible(done);
    remove_->setVisible(state == State::waiting);
    spinner_->setVisible(state == State::running);
}

}  // namespace vorlane
