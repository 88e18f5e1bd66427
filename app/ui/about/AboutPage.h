#pragma once
// The About page: the header with the program's name and version and its actions, and a card
// in which the maker introduces themselves, links to their pages and lists their other apps.
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QImage>
#include <QWidget>

#include "app/services/BuildInfo.h"

class QLabel;

namespace vorlane {

struct AuthorLink {
    std::string name;  // shown as it is
    std::string url;
};

struct OtherApp {
    std::optional<std::string> image;  // a key of AuthorImages
    std::string name;                  // shown as it is
    std::string url;
    std::string detail;  // already in the interface language
};

const std::vector<AuthorLink>& authorLinks();
std::vector<OtherApp> otherApps();

// A 40 x 40 picture from AuthorImages, or a grey square when the name or its data is no image.
class AuthorImage : public QWidget {
    Q_OBJECT
public:
    explicit AuthorImage(const std::string& name, bool rounded = false, QWidget* parent = nullptr);
    bool decoded() const { return !image_.isNull(); }
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    bool rounded_;
};

// A small square link button: 11 px medium, 7 px either side, 16 px high.
class SmallLinkButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SmallLinkButton(const std::string& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One other app: the whole row takes the click; the name underlines while the pointer is on it.
class OtherAppRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit OtherAppRow(const OtherApp& app, QWidget* parent = nullptr);
    bool hovering() const { return hovering_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovering(bool hovering);
    QLabel* name_ = nullptr;
    bool hovering_ = false;
};

class AboutPage : public QWidget {
    Q_OBJECT
public:
    explicit AboutPage(BuildInfo build = BuildInfo::compiled(), QWidget* parent = nullptr);

signals:
    void feedbackRequested();
    void whatsNewRequested();
};

}  // namespace vorlane
