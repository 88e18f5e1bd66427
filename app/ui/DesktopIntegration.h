#pragma once
// The desktop services of the running app: URLs and the file manager, the clipboard, and the
// file chooser.
#include "app/services/DesktopServices.h"

namespace vorlane {

class QtUrlOpener final : public UrlOpener {
public:
    bool open(const std::string& url) override;
    // The file manager's ShowItems over D-Bus, else the folder opened.
    bool reveal(const std::string& path) override;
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
