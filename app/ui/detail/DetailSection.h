#pragma once
// A titled section of a detail pane: the title in small capitalised mono over the content,
// 8 px apart.
#include <string>

#include <QWidget>

namespace vorlane {

class DetailSection : public QWidget {
    Q_OBJECT
public:
    // `title` is already in the interface language.
    DetailSection(const std::string& title, QWidget* content, QWidget* parent = nullptr);
};

// The caption of a section on its own (capitals, 10 px semibold mono, secondary).
QWidget* sectionTitle(const std::string& title);

}  // namespace vorlane
