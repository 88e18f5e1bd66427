#pragma once
// The desktop services of the running app: URLs and the file manager, the clipboard, and the
// file chooser.
#include <optional>

#include <QDBusConnection>
#include <QObject>

#include "app/services/DesktopServices.h"

namespace vorlane {

class QtUrlOpener final : public UrlOpener {
public:
    // How long the file manager has to take the call before the folder is opened instead.
    static constexpr int kShowItemsTimeoutMillis = 3000;

    // On the session bus, connected at the first reveal.
    QtUrlOpener() = default;
    // On the given bus (tests: a private one).
    QtUrlOpener(QDBusConnection bus, int showItemsTimeoutMillis);

    bool open(const std::string& url) override;
    // Asks the file manager over D-Bus (FileManager1.ShowItems) to show the file, and returns at
    // once; when the call fails or gets no answer in time, the file's folder is opened instead.
    // A call still under way when the opener goes is forgotten.
    bool reveal(const std::string& path) override;

private:
    std::optional<QDBusConnection> bus_;
    int timeoutMillis_ = kShowItemsTimeoutMillis;
    QObject calls_;  // the parent of the calls under way
};

class QtClipboard final : public Clipboard {
public:
    QtClipboard();
    std::optional<std::string> text() const override;
    void setText(const std::string& text) override;
    std::int64_t changeCount() const override { return changes_; }

private:
    std::int64_t changes_ = 0;
};

class QtFileChooser final : public FileChooser {
public:
    std::vector<std::string> chooseApplications() override;
};

}  // namespace vorlane
