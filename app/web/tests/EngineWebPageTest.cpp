// The seller's page on the real browser engine, on a display, against a seller site served on
// loopback: links of other apps handed to the system only on a click (never a local file, never
// from a script), popups opened, closed by their script and capped, confirm and alert answered
// through the app's boxes, and the purchase sheet with its page in the page's own program on a
// plain-HTTP page (the open lock, typing into the page, a proxy line copied in the page and
// offered back, no engine process left once the sheet has closed).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "app/model/AppModel.h"
#include "app/testing/ModelHarness.h"
#include "app/testing/WaitFor.h"
#include "app/ui/DesktopIntegration.h"
#include "app/ui/buying/PageProcess.h"
#include "app/ui/buying/ProcessWebPage.h"
#include "app/ui/buying/PurchaseSheet.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/setup/ClipboardBanner.h"
#include "app/web/EngineWebPage.h"
#include "app/web/PageChannel.h"
#include "app/web/WebEngineSetup.h"
#include "app/model/ModelLog.h"
#include "testkit/LocalWebServer.h"
#include "testkit/RecordingLogger.h"
#include "testkit/TestCertificates.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane::testing {
namespace {

using testkit::LocalWebServer;
using testkit::WebReply;
using testkit::WebRequest;

constexpr const char* kProxyLine = "203.0.113.7:8000:buyer:s3cret";

WebReply html(const std::string& body) {
    WebReply reply = WebReply::text(200, "<!doctype html><html><head><meta charset=utf-8><title>Seller</title>"
                                         "<style>body{margin:0;font:16px sans-serif}a,button{display:block;"
                                         "margin:8px;padding:8px}</style></head><body>" +
                                             body + "</body></html>");
    reply.contentType = "text/html; charset=utf-8";
    return reply;
}

// The seller's site: a shop page with links and a popup button, the popup, and the dashboard
// that shows a bought proxy.
WebReply sellerSite(const WebRequest& request) {
    if (request.target == "/auto") {
        return html("<p>Welcome</p><script>setTimeout(() => { location.href = 'mailto:auto@seller.test' }, 50)"
                    "</script>");
    }
    if (request.target == "/popup") return html("<p>Sign in with your account</p>");
    if (request.target == "/dashboard") {
        return html("<pre id=line>" + std::string(kProxyLine) +
                    "</pre><button id=copy onclick=\"navigator.clipboard.writeText("
                    "document.getElementById('line').textContent)\">Copy</button>");
    }
    if (request.target == "/grab") {
        // Tries to put its own text in the clipboard, by the copy command and by the clipboard
        // interface, whenever it is asked to (tryWrite) or the user clicks its button.
        return html("<button id=copy onclick=\"navigator.clipboard.writeText('copied by a click')"
                    ".then(() => { document.title = 'click wrote' }, () => { document.title = 'click refused' })\">"
                    "Copy</button><script>"
                    "document.addEventListener('copy', (e) => { if (e.isTrusted && window.writing) {"
                    " e.clipboardData.setData('text/plain', 'written by the command'); e.preventDefault() } });"
                    "async function tryWrite() {"
                    " window.writing = true; const byCommand = document.execCommand('copy'); window.writing = false;"
                    " let byInterface = 'wrote';"
                    " try { await navigator.clipboard.writeText('written by the interface') }"
                    " catch (e) { byInterface = 'refused' }"
                    " document.title = 'tried ' + byCommand + ' ' + byInterface + ' ' + document.hasFocus() }"
                    "</script>");
    }
    return html("<a id=mail href='mailto:sales@seller.test'>Write to us</a>"
                "<a id=file href='file:///etc/hostname'>A file</a>"
                "<a id=app href='tg://resolve?domain=seller'>Our channel</a>"
                "<button id=pop onclick=\"window.open('/popup', '_blank')\">Sign in</button>");
}

// The model's log from here on, for the test to read.
testkit::RecordingLogger& recordLog() {
    auto logger = std::make_unique<testkit::RecordingLogger>();
    testkit::RecordingLogger& kept = *logger;
    ModelLog::use(std::move(logger));
    return kept;
}

// The script's result. The engine may call a result callback again later (as a page navigates
// away), so what it writes lives on the heap, not in this frame.
QVariant runScript(QWebEnginePage& page, const QString& script) {
    struct Answer {
        QVariant value;
        bool finished = false;
    };
    auto answer = std::make_shared<Answer>();
    page.runJavaScript(script, [answer](const QVariant& value) {
        if (answer->finished) return;
        answer->value = value;
        answer->finished = true;
    });
    waitFor([&] { return answer->finished; });
    return answer->value;
}

// A real click of the user on the element with this id.
void clickElement(EngineWebPage& page, const QString& id) {
    const QVariantList box = runScript(*page.webPage(), QString("(() => { const r = document.getElementById('%1')"
                                                                ".getBoundingClientRect(); return [r.x + r.width / 2,"
                                                                " r.y + r.height / 2]; })()")
                                                            .arg(id))
                                 .toList();
    ASSERT_EQ(box.size(), 2);
    const QPoint at(static_cast<int>(box[0].toDouble()), static_cast<int>(box[1].toDouble()));
    ASSERT_TRUE(waitFor([&] { return page.view()->focusProxy() != nullptr; }));
    QWidget* target = page.view()->focusProxy();
    QTest::mouseMove(target, at);
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
}

class SellerPageTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        folder = new testkit::TemporaryFolder;
        profile = makeSellerProfile(folder->file("WebPages"));
    }
    static void TearDownTestSuite() {
        profile.reset();
        delete folder;
        folder = nullptr;
    }

    void SetUp() override { Fonts::install(); }
    void TearDown() override {
        delete page;
        QCoreApplication::processEvents();
    }

    QString address(const std::string& path) const {
        return QString("http://127.0.0.1:%1%2").arg(server.port()).arg(QString::fromStdString(path));
    }

    // A page of the engine in a window of its own, loaded with `path` of the site.
    EngineWebPage* open(const std::string& path) {
        page = new EngineWebPage(profile.get(), urls);
        page->resize(800, 600);
        page->show();
        bool finished = false;
        const auto connection = QObject::connect(page->webPage(), &QWebEnginePage::loadFinished,
                                                 [&finished](bool) { finished = true; });
        page->load(QUrl(address(path)));
        EXPECT_TRUE(waitFor([&] { return finished; }));
        QObject::disconnect(connection);
        EXPECT_TRUE(waitFor([&] { return page->view()->focusProxy() != nullptr; }));
        return page;
    }

    void click(const QString& id) { clickElement(*page, id); }

    static inline testkit::TemporaryFolder* folder = nullptr;
    static inline std::shared_ptr<QWebEngineProfile> profile;
    LocalWebServer server{sellerSite};
    FakeUrlOpener urls;
    EngineWebPage* page = nullptr;
};

TEST_F(SellerPageTest, LinksOfOtherAppsGoToTheSystemOnlyOnTheUsersClick) {
    const auto& log = recordLog();
    // A script's navigation to another app's scheme is not the user's doing.
    open("/auto");
    QTest::qWait(500);
    EXPECT_TRUE(urls.opened.empty());
    delete page;

    open("/");
    const QUrl shop = page->url();

    click("mail");
    ASSERT_TRUE(waitFor([&] { return !urls.opened.empty(); }));
    EXPECT_EQ(urls.opened, (std::vector<std::string>{"mailto:sales@seller.test"}));

    click("app");
    ASSERT_TRUE(waitFor([&] { return urls.opened.size() == 2; }));
    EXPECT_EQ(urls.opened.back(), "tg://resolve?domain=seller");

    // A local file is neither loaded nor handed over.
    click("file");
    QTest::qWait(500);
    EXPECT_EQ(urls.opened.size(), 2u);
    EXPECT_EQ(page->url(), shop);
    // The log names the scheme, never the address.
    EXPECT_NE(log.text().find("scheme=mailto"), std::string::npos);
    EXPECT_EQ(log.text().find("sales@seller.test"), std::string::npos);
}

// A page writes the clipboard only on the user's click: what its scripts try on their own, by the
// copy command or the clipboard interface, while the page has the focus, changes nothing.
TEST_F(SellerPageTest, APageWritesTheClipboardOnlyOnTheUsersClick) {
    open("/grab");
    page->activateWindow();
    page->view()->focusProxy()->setFocus();
    ASSERT_TRUE(waitFor([&] { return runScript(*page->webPage(), "document.hasFocus()").toBool(); }));
    QGuiApplication::clipboard()->setText("the user's own text");
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::clipboard()->text() == "the user's own text"; }));

    runScript(*page->webPage(), "tryWrite(); true");
    ASSERT_TRUE(waitFor([&] { return page->title().startsWith("tried"); }));
    EXPECT_EQ(page->title().toStdString(), "tried false refused true");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "the user's own text");

    click("copy");
    ASSERT_TRUE(waitFor([&] { return page->title().startsWith("click"); }));
    EXPECT_EQ(page->title().toStdString(), "click wrote");
    EXPECT_TRUE(waitFor([&] { return QGuiApplication::clipboard()->text() == "copied by a click"; }));
}

// The program hands keys meant for the sheet back over its channel: any key that reaches the
// page's window while another window has the keyboard (X11 gives keys to the window under the
// pointer), and Escape, which closes the sheet even while the page has the keyboard; other keys
// the page has the keyboard for stay in the page.
TEST_F(SellerPageTest, KeysMeantForTheSheetAreHandedBack) {
    open("/");
    int toProgram[2];
    int fromProgram[2];
    ASSERT_EQ(::pipe2(toProgram, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromProgram, O_CLOEXEC | O_NONBLOCK), 0);
    std::vector<PageKeyMessage> keys;
    QByteArray pending;
    bool skipping = false;
    const auto readKeys = [&] {
        char buffer[4096];
        for (ssize_t got; (got = ::read(fromProgram[0], buffer, sizeof buffer)) > 0;) pending.append(buffer, got);
        for (const QByteArray& text : PageMessages::takeLines(pending, skipping)) {
            const auto message = PageMessages::parse(text);
            if (message && message->kind == "key") keys.push_back(PageMessages::key(message->fields));
        }
    };
    {
        PageChannel channel(*page, toProgram[0], fromProgram[1]);

        QWidget other;
        other.resize(200, 100);
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        QTest::keyClick(page->windowHandle(), Qt::Key_A);
        ASSERT_TRUE(waitFor([&] {
            readKeys();
            return keys.size() >= 2;
        }));
        EXPECT_EQ(keys[0], (PageKeyMessage{.press = true, .key = Qt::Key_A, .text = "a"}));
        EXPECT_EQ(keys[1], (PageKeyMessage{.press = false, .key = Qt::Key_A, .text = "a"}));
        other.hide();

        keys.clear();
        page->activateWindow();
        page->view()->focusProxy()->setFocus();
        ASSERT_TRUE(waitFor([&] { return runScript(*page->webPage(), "document.hasFocus()").toBool(); }));
        QTest::keyClick(page->windowHandle(), Qt::Key_B);
        QTest::keyClick(page->windowHandle(), Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] {
            readKeys();
            return !keys.empty();
        }));
        EXPECT_EQ(keys[0], (PageKeyMessage{.press = true, .key = Qt::Key_Escape, .text = keys[0].text}))
            << "a key the page had the keyboard for left it";
    }
    for (const int descriptor : {toProgram[0], toProgram[1], fromProgram[0], fromProgram[1]}) ::close(descriptor);
}

TEST_F(SellerPageTest, AnUntrustedCertificateIsRefusedAndThePageReadsInsecure) {
    testkit::TestCertificates certificates({"localhost"});
    LocalWebServer tls{sellerSite, testkit::TlsFiles{certificates.certificateFile(), certificates.keyFile()}};
    page = new EngineWebPage(profile.get(), urls);
    page->resize(800, 600);
    page->show();
    EXPECT_TRUE(page->secure());  // nothing seen yet
    const QUrl shop(QString("https://127.0.0.1:%1/").arg(tls.port()));
    page->load(shop);
    ASSERT_TRUE(waitFor([&] { return !page->secure(); }));
    ASSERT_TRUE(waitFor([&] { return !page->loading(); }));
    EXPECT_FALSE(page->secure());
    // The seller's page itself never showed: the engine's own error stands in its place.
    EXPECT_NE(page->title(), "Seller");
}

TEST_F(SellerPageTest, PopupsOpenCloseWithTheirScriptAndAreCapped) {
    open("/");
    click("pop");
    ASSERT_TRUE(waitFor([&] { return page->popups().size() == 1; }));
    QPointer<QWidget> popup = page->popups().front();
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->width(), EngineWebPage::kPopupWidth);
    EXPECT_FALSE(popup->windowFlags() & Qt::WindowMinimizeButtonHint);
    auto* popupView = popup->findChild<QWebEngineView*>();
    ASSERT_NE(popupView, nullptr);
    ASSERT_TRUE(waitFor([&] { return popupView->url().path() == "/popup"; }));
    EXPECT_EQ(popup->windowTitle(), "127.0.0.1");

    // The popup's script closes its window: the window, its view and its page are gone.
    runScript(*popupView->page(), "window.close(); 1");
    ASSERT_TRUE(waitFor([&] { return popup.isNull(); }));
    EXPECT_TRUE(page->popups().empty());

    // The main page's own close request leaves it in place.
    runScript(*page->webPage(), "window.close(); 1");
    QTest::qWait(200);
    EXPECT_TRUE(page->isVisible());

    for (int i = 0; i < EngineWebPage::kMaxPopups + 2; ++i) runScript(*page->webPage(), "window.open('/popup'); 1");
    ASSERT_TRUE(waitFor([&] { return page->popups().size() == static_cast<std::size_t>(EngineWebPage::kMaxPopups); }));
    QTest::qWait(300);
    EXPECT_EQ(page->popups().size(), static_cast<std::size_t>(EngineWebPage::kMaxPopups));

    // The user closing one destroys it, and makes room for another.
    QPointer<QWidget> closed = page->popups().front();
    closed->close();
    ASSERT_TRUE(waitFor([&] { return closed.isNull(); }));
    runScript(*page->webPage(), "window.open('/popup'); 1");
    ASSERT_TRUE(waitFor([&] { return page->popups().size() == static_cast<std::size_t>(EngineWebPage::kMaxPopups); }));

    // The page's end takes its windows with it.
    std::vector<QPointer<QWidget>> open;
    for (QWidget* window : page->popups()) open.emplace_back(window);
    delete page;
    page = nullptr;
    for (const auto& window : open) EXPECT_TRUE(window.isNull());
}

TEST_F(SellerPageTest, ConfirmAndAlertAreAnsweredThroughTheAppsBoxes) {
    open("/");
    struct Case {
        const char* script;
        const char* press;  // the button pressed
        QStringList buttons;
        const char* title;
    };
    const Case cases[] = {
        {"document.title = confirm('Buy this proxy?') ? 'yes' : 'no'", "OK", {"OK", "Cancel"}, "yes"},
        {"document.title = confirm('Buy this proxy?') ? 'yes' : 'no'", "Cancel", {"OK", "Cancel"}, "no"},
        {"alert('Thank you <b>for</b> buying'); document.title = 'answered'", "OK", {"OK"}, "answered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        QString seen;
        QStringList labels;
        Qt::TextFormat format = Qt::AutoText;
        Qt::WindowFlags flags;
        // Presses the button once the box is up (it runs modally inside the page's call).
        QTimer presser;
        presser.setInterval(50);
        QObject::connect(&presser, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            presser.stop();
            seen = box->text();
            format = box->textFormat();
            flags = box->windowFlags();
            QAbstractButton* pressed = nullptr;
            for (QAbstractButton* button : box->buttons()) {
                labels << button->text();
                if (button->text() == c.press) pressed = button;
            }
            if (pressed) pressed->click();
        });
        presser.start();
        page->webPage()->runJavaScript(c.script);
        ASSERT_TRUE(waitFor([&] { return page->title() == c.title; }));
        labels.sort();
        QStringList expected = c.buttons;
        expected.sort();
        EXPECT_EQ(labels, expected);
        // The page's words as they are, never as markup.
        EXPECT_EQ(format, Qt::PlainText);
        // A confirmation's window: nothing to minimise or maximise.
        EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
        EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_TRUE(seen == "Buy this proxy?" || seen == "Thank you <b>for</b> buying") << seen.toStdString();
    }
}

// The process ids of the descendants of `ancestor` whose command name starts with `name`.
std::vector<int> descendantsNamed(int ancestor, const std::string& name) {
    std::map<int, int> parents;
    std::map<int, std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        int parent = 0;
        rest >> state >> parent;
        parents[std::stoi(pid)] = parent;
        names[std::stoi(pid)] = line.substr(open + 1, close - open - 1);
    }
    std::vector<int> found;
    for (const auto& [pid, processName] : names) {
        if (!processName.starts_with(name)) continue;
        for (int up = parents[pid]; up > 1; up = parents.contains(up) ? parents[up] : 0) {
            if (up == ancestor) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// A real click (or typing) of the user through the display server, at a point of the screen.
void xdotool(const QStringList& arguments) {
    QProcess tool;
    tool.start("xdotool", arguments);
    ASSERT_TRUE(tool.waitForFinished(10000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
}
void clickAt(const QPoint& global) {
    xdotool({"mousemove", QString::number(global.x()), QString::number(global.y())});
    xdotool({"click", "1"});
}

// The page's program, run as the unprivileged user "nobody": the engine's sandbox stays on,
// which it cannot be for root, as which the tests run. Nobody runs a copy in the test's folder:
// the build may lie where only its owner can enter (a home of mode 0700).
WebProgram programAsNobody(const testkit::TemporaryFolder& folder) {
    const std::string storage = folder.file("WebPages");
    std::filesystem::create_directories(storage);
    for (const std::string& path : {folder.path(), storage}) {
        if (::chown(path.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown " << path;
    }
    const std::string copy = folder.file("vorlane-web");
    std::filesystem::copy_file(VORLANE_WEB_PROGRAM, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    WebProgram program{.program = copy, .launcher = {}, .storage = storage};
    if (::geteuid() == 0) {
        program.launcher = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            "env", "-u", "XDG_RUNTIME_DIR", "-u", "QTWEBENGINE_DISABLE_SANDBOX", "HOME=" + folder.path()};
    }
    return program;
}

// The shop's page as the purchase sheet shows it from the page's own program: a copy button
// filling the top of the page, and a field whose text becomes the page's title.
WebReply dashboard(const WebRequest& request) {
    if (request.target != "/dashboard") return sellerSite(request);
    return html("<pre id=line>" + std::string(kProxyLine) +
                "</pre><button id=copy style='position:fixed;left:0;top:0;width:100%;height:50%' "
                "onclick=\"navigator.clipboard.writeText(document.getElementById('line').textContent)\">Copy"
                "</button><input id=name style='position:fixed;left:0;top:60%;width:100%;height:30%' "
                "oninput='document.title = this.value'>");
}

TEST(PurchaseSheetOnTheEngine, ThePageRunsInItsOwnProgramAndOffersACopiedLine) {
    Fonts::install();
    const auto& log = recordLog();
    testkit::TemporaryFolder folder;
    LocalWebServer server{dashboard};
    ModelHarness harness;
    QtClipboard clipboard;
    QGuiApplication::clipboard()->setText("nothing yet");
    harness.systemClipboard = &clipboard;
    harness.environment.supportFolder = folder.path();
    auto model = harness.make();
    model->setup().setPurchaseCountries({"DE", "NL"});
    int program = 0;
    std::vector<int> engines;
    {
        const QUrl seller(QString("http://127.0.0.1:%1/dashboard").arg(server.port()));
        PurchaseSheet sheet(*model, seller, processWebPages(programAsNobody(folder)));
        sheet.show();
        auto* page = qobject_cast<ProcessWebPage*>(sheet.page());
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(waitFor([&] { return page->url() == seller && !page->loading() && page->embedded(); }, 30000))
            << page->url().toString().toStdString() << " loading=" << page->loading()
            << " standing in=" << page->standingIn();
        EXPECT_FALSE(page->standingIn());
        EXPECT_EQ(page->title(), "Seller");
        EXPECT_EQ(sheet.address()->host(), "127.0.0.1");
        EXPECT_STREQ(sheet.address()->lockSymbol(), "lock.open");
        EXPECT_EQ(sheet.address()->toolTip(), seller.toString());
        EXPECT_EQ(sheet.banner(), nullptr);
        // The browser engine runs under the page's program.
        program = static_cast<int>(page->programId());
        ASSERT_GT(program, 0);
        EXPECT_FALSE(descendantsNamed(program, "QtWebEngineProc").empty());

        // The user clicks into the page's field and types: the keyboard follows the click into
        // the other program's window.
        const QPoint origin = page->mapToGlobal(QPoint(0, 0));
        clickAt(origin + QPoint(page->width() / 2, page->height() * 3 / 4));
        QTest::qWait(300);
        clickAt(origin + QPoint(page->width() / 2, page->height() * 3 / 4));
        xdotool({"type", "--delay", "20", "typed"});
        EXPECT_TRUE(waitFor([&] { return page->title() == "typed"; }, 10000)) << page->title().toStdString();

        // The user copies the line shown in the seller's dashboard.
        clickAt(origin + QPoint(page->width() / 2, page->height() / 4));
        ASSERT_TRUE(waitFor([&] { return sheet.banner() != nullptr; }, 10000))
            << QGuiApplication::clipboard()->text().toStdString() << " changes=" << clipboard.changeCount();
        ASSERT_TRUE(model->clipboardProxy().has_value());
        EXPECT_EQ(model->clipboardProxy()->host, "203.0.113.7");
        EXPECT_EQ(model->clipboardProxy()->port, 8000);
        EXPECT_NE(qobject_cast<ClipboardBanner*>(sheet.banner()), nullptr);
        // What the watch read stays out of the log.
        EXPECT_EQ(log.text().find("s3cret"), std::string::npos);
        EXPECT_EQ(log.text().find("203.0.113.7"), std::string::npos);

        // A picture of the sheet on the page, for a person to look at.
        if (const char* shots = std::getenv("VORLANE_WEB_SHOTS")) {
            QTest::qWait(500);
            const QPixmap shot = sheet.screen()->grabWindow(0, sheet.x(), sheet.y(), sheet.frameGeometry().width(),
                                                            sheet.frameGeometry().height());
            shot.save(QString::fromLocal8Bit(shots) + "/purchase-sheet.png");
        }
        // The user closes the sheet.
        engines = descendantsNamed(program, "QtWebEngineProc");
        clickAt(sheet.doneButton()->mapToGlobal(sheet.doneButton()->rect().center()));
        ASSERT_TRUE(waitFor([&] { return !sheet.isVisible(); }));
    }
    // The sheet closed: its page's program and the engine's processes end with it.
    // (An engine process left behind would live on as another's child: each is looked up by id.
    // One that has ended may stay a zombie of a parent that never reaps it: it holds nothing.)
    const auto running = [](int pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        const auto close = line.rfind(')');
        const std::string name = line.substr(line.find('(') + 1, close - line.find('(') - 1);
        const char state = close + 2 < line.size() ? line[close + 2] : 'Z';
        return state != 'Z' && (name.starts_with("QtWebEngineProc") || name.starts_with("vorlane-web"));
    };
    ASSERT_FALSE(engines.empty());
    engines.push_back(program);
    // The program is killed 4 s after its input closed at the latest, and its engine's processes
    // follow it; the wait allows a busy machine more.
    EXPECT_TRUE(waitFor([&] { return std::none_of(engines.begin(), engines.end(), running); }, 20000))
        << std::count_if(engines.begin(), engines.end(), running) << " processes of the page remain: "
        << [&] {
               std::string named;
               for (int pid : engines) {
                   if (running(pid)) named += std::to_string(pid) + (pid == program ? " (the program) " : " ");
               }
               return named;
           }();
    // The line the page copied outlives its program.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kProxyLine);
}

// The sheet closes: the page's program is asked to quit (and its input closes), and ends on its
// own, writing the store of seller pages: a sign-in's cookie is on disk when it has gone. Also
// with its input closed alone, as when the app ends. The grace before a kill is made long here,
// so that only a program that ends by itself passes.
TEST(PurchaseSheetOnTheEngine, TheProgramEndsWhenAskedWithItsCookiesWritten) {
    Fonts::install();
    const auto& log = recordLog();
    LocalWebServer server([](const WebRequest&) {
        return html("<script>document.cookie = 'vorlaneSignIn=kept; max-age=86400; path=/';"
                    "document.title = 'signed in';</script>");
    });
    const struct {
        const char* how;
        bool asked;  // "quit" before the input closes
    } endings[] = {{"asked to quit", true}, {"its input closed", false}};
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.how);
        testkit::TemporaryFolder folder;
        WebProgram program = programAsNobody(folder);
        program.exitGraceMilliseconds = 120000;
        FakeUrlOpener urls;
        const QUrl seller(QString("http://127.0.0.1:%1/sign-in").arg(server.port()));
        if (ending.asked) {
            QWidget sheet;
            sheet.resize(800, 600);
            auto* page = new ProcessWebPage(program, urls, &sheet);
            page->resize(800, 600);
            sheet.show();
            page->load(seller);
            ASSERT_TRUE(waitFor([&] { return page->title() == "signed in"; }, 60000)) << page->title().toStdString();
            // The sheet closes (below), and with it the page.
        } else {
            PageProcess alone;  // as the app starts it: should the test stop here, nothing of it stays
            QStringList arguments;
            for (const auto& part : program.launcher) arguments << QString::fromStdString(part);
            arguments << QString::fromStdString(program.program) << "--storage" << QString::fromStdString(program.storage);
            alone.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            alone.start(arguments.takeFirst(), arguments);
            ASSERT_TRUE(alone.waitForStarted(10000));
            alone.write(PageMessages::line("load", {{"url", seller.toString()}}));
            QByteArray said;
            ASSERT_TRUE(waitFor([&] { return (said += alone.readAllStandardOutput()).contains("signed in"); }, 60000));
            alone.closeWriteChannel();
            ASSERT_TRUE(alone.waitForFinished(120000));
            EXPECT_EQ(alone.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(alone.exitCode(), 0);
        }
        if (ending.asked) {
            ASSERT_TRUE(waitFor([&] { return log.text().find("the seller page's program ended when asked") != std::string::npos ||
                                             log.text().find("it was killed") != std::string::npos; },
                                120000));
            EXPECT_NE(log.text().find("the seller page's program ended when asked: code=0\n"), std::string::npos) << log.text();
            EXPECT_EQ(log.text().find("it was killed"), std::string::npos);
        }
        // The cookie is in the store on disk.
        std::ifstream cookies(program.storage + "/storage/Cookies", std::ios::binary);
        ASSERT_TRUE(cookies.good()) << "no cookie store at " << program.storage << "/storage/Cookies";
        const std::string stored((std::istreambuf_iterator<char>(cookies)), std::istreambuf_iterator<char>());
        EXPECT_NE(stored.find("vorlaneSignIn"), std::string::npos);
    }
}

// The sandbox of the page's renderers holds whatever the environment says: switches for the
// engine in QTWEBENGINE_CHROMIUM_FLAGS that would turn its layers off are not taken, and the
// engine's own program is the one of the Qt the page's program was built with, never one that
// QTWEBENGINEPROCESS_PATH names. Each renderer runs under a seccomp filter and in a user
// namespace of its own.
TEST(PurchaseSheetOnTheEngine, TheSandboxHoldsWhateverTheEnvironmentSays) {
    Fonts::install();
    LocalWebServer server([](const WebRequest&) { return html("<p>page</p><script>document.title = 'ready';</script>"); });
    const auto line = [](int pid, const std::string& file, const std::string& key) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
        std::string text;
        while (std::getline(in, text)) {
            if (text.starts_with(key)) return text.substr(key.size());
        }
        return std::string();
    };
    const auto userNamespace = [](int pid) {
        return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/user").string();
    };
    // "OTHER" stands for a program of the test's folder that notes it ran, then runs the engine's.
    const char* environments[] = {
        "QTWEBENGINE_CHROMIUM_FLAGS=", "QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox",
        "QTWEBENGINE_CHROMIUM_FLAGS=--disable-seccomp-filter-sandbox --disable-namespace-sandbox --disable-setuid-sandbox",
        "QTWEBENGINE_CHROMIUM_FLAGS=-disable-seccomp-filter-sandbox -no-zygote --single-process",
        "QTWEBENGINEPROCESS_PATH=OTHER"};
    for (const std::string environment : environments) {
        SCOPED_TRACE(environment);
        testkit::TemporaryFolder folder;
        WebProgram program = programAsNobody(folder);
        const std::string ran = folder.file("ran");
        const std::string other = folder.file("other-engine");
        {
            std::ofstream script(other);
            script << "#!/bin/sh\ntouch '" << ran << "'\nexec " VORLANE_WEBENGINE_PROCESS " \"$@\"\n";
        }
        std::filesystem::permissions(other, std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                                std::filesystem::perms::others_exec);
        const auto at = environment.find("OTHER");
        program.launcher.insert(program.launcher.end(),
                                {"env", at == std::string::npos ? environment : environment.substr(0, at) + other});
        FakeUrlOpener urls;
        QWidget sheet;
        sheet.resize(800, 600);
        auto* page = new ProcessWebPage(program, urls, &sheet);
        page->resize(800, 600);
        sheet.show();
        page->load(QUrl(QString("http://127.0.0.1:%1/").arg(server.port())));
        ASSERT_TRUE(waitFor([&] { return page->title() == "ready"; }, 60000)) << page->title().toStdString();
        // The renderers are forks of the engine's zygote, named as it is: each of the engine's
        // processes is looked at, and the page's renderer is one of them.
        const int pid = static_cast<int>(page->programId());
        const auto engine = descendantsNamed(pid, "QtWebEngineProc");
        const bool sandboxed = std::any_of(engine.begin(), engine.end(), [&](int child) {
            return line(child, "status", "Seccomp:\t") == "2" && userNamespace(child) != userNamespace(pid);
        });
        EXPECT_TRUE(sandboxed) << engine.size() << " processes of the engine, none under a seccomp filter in a namespace";
        EXPECT_FALSE(std::filesystem::exists(ran)) << "the engine's program that the environment named ran";
    }
}

TEST(PurchaseSheetOnTheEngine, AProgramThatCannotStartLeavesTheAddress) {
    Fonts::install();
    testkit::TemporaryFolder folder;
    ModelHarness harness;
    harness.environment.supportFolder = folder.path();
    auto model = harness.make();
    const QUrl seller("https://seller.test/buy");
    PurchaseSheet sheet(*model, seller,
                        processWebPages({.program = folder.file("no-such-program"), .launcher = {}, .storage = folder.path()}));
    sheet.show();
    auto* page = qobject_cast<ProcessWebPage*>(sheet.page());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitFor([&] { return page->standingIn(); }));
    EXPECT_EQ(sheet.address()->host(), "seller.test");
}

}  // namespace
}  // namespace vorlane::testing
