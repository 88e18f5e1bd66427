#include "app/ui/detail/DetailSection.h"

#include <QVBoxLayout>

#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"

namespace vorlane {

QWidget* sectionTitle(const std::string& title) {
    return makeLabel(QString::fromStdString(title).toUpper().toStdString(), Fonts::mono(10, QFont::DemiBold),
                     Palette::secondary());
}

DetailSection::DetailSection(const std::string& title, QWidget* content, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(sectionTitle(title));
    column->addWidget(content);
}

}  // namespace vorlane
