#include "app/services/DebUpdateInstaller.h"

#include <fstream>

#include <QProcess>
#include <QTemporaryDir>

#include "app/services/Texts.h"

namespace vorlane {

DebUpdateInstaller::DebUpdateInstaller(std::string helper, std::string pkexec, QObject* parent)
    : QObject(parent), helper_(std::move(helper)), pkexec_(std::move(pkexec)) {}

void DebUpdateInstaller::install(std::string package, std::string signature, Done done) {
    auto folder = std::make_shared<QTemporaryDir>();
    const std::string file = folder->filePath(QStringLiteral("vorlane-update.deb")).toStdString();
    bool written = folder->isValid();
    if (written) {
        std::ofstream out(file, std::ios::binary);
        out.write(package.data(), static_cast<std::streamsize>(package.size()));
        written = out.good();
    }
    if (!written) {
        QMetaObject::invokeMethod(this, [done] { done(localized("The update could not be installed")); },
                                  Qt::QueuedConnection);
        return;
    }
    auto* helper = new QProcess(this);
    QStringList arguments{QString::fromStdString(kVerb), QString::fromStdString(file),
                          QString::fromStdString(signature)};
    if (pkexec_.empty()) {
        helper->setProgram(QString::fromStdString(helper_));
    } else {
        helper->setProgram(QString::fromStdString(pkexec_));
        arguments.prepend(QString::fromStdString(helper_));
    }
    helper->setArguments(arguments);
    connect(helper, &QProcess::finished, this, [helper, folder, done](int code, QProcess::ExitStatus status) {
        helper->deleteLater();
        if (status == QProcess::NormalExit && code == 0) {
            done(std::nullopt);
        } else {
            done(localized("The update could not be installed"));
        }
    });
    connect(helper, &QProcess::errorOccurred, this, [helper, folder, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        helper->deleteLater();
        done(localized("The update could not be installed"));
    });
    helper->start();
}

}  // namespace vorlane
