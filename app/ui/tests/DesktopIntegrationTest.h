#pragma once
// What the tests of the desktop integration see of QDesktopServices: the URLs it was asked to
// open (installed as the handler of a scheme).
#include <vector>

#include <QObject>
#include <QUrl>

namespace vorlane {

class OpenedUrls final : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

}  // namespace vorlane
