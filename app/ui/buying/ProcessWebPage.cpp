#include "app/ui/buying/ProcessWebPage.h"

#include <memory>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QStackedLayout>
#include <QTimer>
#include <QWindow>

#include "app/model/ModelLog.h"
#include "app/services/DesktopServices.h"
#include "app/ui/buying/AddressPage.h"
#include "app/ui/buying/PageProcess.h"

namespace vorlane {
namespace {

// Only X11 lets a window of one program sit inside a window of another.
bool displayEmbeds() { return QGuiApplication::platformName() == "xcb"; }

}  // namespace

ProcessWebPage::ProcessWebPage(const WebProgram& program, UrlOpener& urls, QWidget* parent)
    : WebPageView(parent), urls_(urls), exitGrace_(program.exitGraceMilliseconds.value_or(kExitGraceMilliseconds)) {
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    host_ = new QWidget(this);
    host_->setObjectName("pageHost");
    stack_->addWidget(host_);
    standIn_ = new AddressPage(urls_, this);
    stack_->addWidget(standIn_);

    QStringList arguments;
    for (const auto& part : program.launcher) arguments << QString::fromStdString(part);
    arguments << QString::fromStdString(program.program) << "--storage" << QString::fromStdString(program.storage);
    if (displayEmbeds()) {
        host_->setAttribute(Qt::WA_NativeWindow);
        arguments << "--parent" << QString::number(host_->winId());
    } else {
        stack_->setCurrentWidget(standIn_);
    }
    const QString start = arguments.takeFirst();

    process_ = new PageProcess(this);
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process_, &QProcess::readyReadStandardOutput, this, &ProcessWebPage::readOutput);
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        ModelLog::notice("the seller page's program could not be started: " + process_->errorString().toStdString());
        standIn();
    });
    connect(process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        ModelLog::notice("the seller page's program ended: code=" + std::to_string(code) +
                         (status == QProcess::CrashExit ? " (crashed)" : ""));
        standIn();
    });
    process_->start(start, arguments);
}

ProcessWebPage::~ProcessWebPage() {
    // What the page copied would go with its program, which owns the clipboard: the app takes it
    // over, unless something else was copied since.
    if (!copied_.isEmpty() && process_->state() == QProcess::Running) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard->ownsClipboard() && clipboard->text() == copied_) clipboard->setText(copied_);
    }
    // The program is asked to quit, and its input closes: it ends on its own, its store written.
    // One that has not ended within the grace is killed, with all it started. The process object
    // outlives this page until then, held by the application so that an app that ends first still
    // ends it.
    PageProcess* process = process_;
    process->disconnect(this);
    process->setParent(QCoreApplication::instance());
    if (process->state() == QProcess::NotRunning) {
        delete process;
        return;
    }
    auto killed = std::make_shared<bool>(false);
    connect(process, &QProcess::finished, process, [process, killed](int code, QProcess::ExitStatus status) {
        if (*killed) {
            ModelLog::notice("the seller page's program did not end when asked: it was killed");
        } else {
            ModelLog::notice("the seller page's program ended when asked: code=" + std::to_string(code) +
                             (status == QProcess::CrashExit ? " (crashed)" : ""));
        }
        process->deleteLater();
    });
    QTimer::singleShot(exitGrace_, process, [process, killed] {
        if (process->state() == QProcess::NotRunning) return;
        *killed = true;
        process->killGroup();
    });
    if (process->state() == QProcess::Running) process->write(PageMessages::line("quit"));
    process->closeWriteChannel();
}

void ProcessWebPage::load(const QUrl& url) {
    if (!asked_.isEmpty()) return;
    asked_ = url;
    standIn_->load(url);
    send("load", {{"url", url.toString(QUrl::FullyEncoded)}});
    if (!displayEmbeds()) send("show");
}

qint64 ProcessWebPage::programId() const { return process_->processId(); }

bool ProcessWebPage::standingIn() const { return stack_->currentWidget() == standIn_; }

void ProcessWebPage::resizeEvent(QResizeEvent* event) {
    WebPageView::resizeEvent(event);
    sendSize();
}

void ProcessWebPage::readOutput() {
    pending_ += process_->readAllStandardOutput();
    for (const QByteArray& text : PageMessages::takeLines(pending_, skipping_)) {
        if (const auto message = PageMessages::parse(text)) handle(*message);
    }
}

void ProcessWebPage::handle(const PageMessages::Message& message) {
    if (message.kind == "state") {
        const PageStateMessage next = PageMessages::state(message.fields);
        if (next == state_) return;
        state_ = next;
        emit stateChanged();
    } else if (message.kind == "window") {
        embedded_ = displayEmbeds();
        sendSize();
    } else if (message.kind == "focus") {
        // The click went to the program's window, which the window manager does not know: the
        // keyboard follows it from here.
        if (!embedded_) return;
        if (!window_) {
            window_ = QWindow::fromWinId(static_cast<WId>(message.fields.value("id").toInteger()));
            if (!window_) return;
            window_->setParent(host_->windowHandle());
        }
        window_->requestActivate();
    } else if (message.kind == "key") {
        // A key meant for the sheet that reached the page's program instead: it goes to the
        // sheet's window as if typed there, to the control that has the keyboard.
        QWindow* sheet = window()->windowHandle();
        if (!sheet) return;
        const PageKeyMessage pressed = PageMessages::key(message.fields);
        QKeyEvent key(pressed.press ? QEvent::KeyPress : QEvent::KeyRelease, pressed.key,
                      Qt::KeyboardModifiers::fromInt(pressed.modifiers), pressed.text, pressed.repeat);
        QCoreApplication::sendEvent(sheet, &key);
    } else if (message.kind == "open") {
        // Only a link the user clicked reaches here (the program keeps to the navigation rules).
        urls_.open(message.fields.value("url").toString().toStdString());
    } else if (message.kind == "copied") {
        // The sheet's watch offers it from the clipboard; the page's end hands it to the app.
        copied_ = message.fields.value("text").toString();
    }
}

void ProcessWebPage::send(const QString& kind, const QJsonObject& fields) {
    if (process_->state() == QProcess::NotRunning) return;
    process_->write(PageMessages::line(kind, fields));
}

void ProcessWebPage::sendSize() {
    if (!embedded_) return;
    send("size", {{"width", host_->width()}, {"height", host_->height()}});
}

void ProcessWebPage::standIn() {
    embedded_ = false;
    stack_->setCurrentWidget(standIn_);
}

WebPageFactory processWebPages(WebProgram program) {
    return [program = std::move(program)](UrlOpener& urls, QWidget* parent) -> WebPageView* {
        return new ProcessWebPage(program, urls, parent);
    };
}

}  // namespace vorlane
