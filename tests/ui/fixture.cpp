/*
 * Runs the server, its window and a raw FTP client in one test process, so whatever waits here
 * must keep the Qt event loop turning for the server to answer. WaitFor is the common wait:
 * connecting, sending, transferring data and the window helpers poll through it, while Reply pumps
 * the loop itself between short reads. A ServerWindow comes first, because it writes the profile,
 * picks the port and starts the application that the client and the operator helpers act on. Bytes
 * the client receives gather in one buffer, which Reply empties line by line.
 */
#include "tests/ui/fixture.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "platform/profile.h"
#include "commands/commands.h"
#include "server/lodan_app.h"
#include "ui/mainframe.h"
#include "ui/windowed.h"

namespace {

// In milliseconds, for a single wait; a call made of several waits, such as Fetch, can take
// several times as long.
constexpr int kWaitMs = 10000;


void WriteProfile(const QString& path, const Profile& profile) {
    std::string text;
    for (const auto& [section, keys] : profile) {
        text += "[" + section + "]\n";
        for (const auto& [key, value] : keys) text += key + "=" + value + "\n";
    }
    FILE* f = fopen(path.toLocal8Bit().constData(), "w");
    if (!f) return;
    fputs(text.c_str(), f);
    fclose(f);
}

void Pump(int ms) { QCoreApplication::processEvents(QEventLoop::AllEvents, ms); }

} // namespace

// A free port below the ephemeral range (32768 and up), so that an outgoing
// connection of a test running beside this one cannot take it before the
// server binds it.
int FreePort() {
    // Starts from the process id, so tests running side by side try different ports; being static,
    // it lets a second call go on through the sequence.
    static unsigned seed = unsigned(getpid()) * 2654435761u;
    for (int attempt = 0; attempt < 500; ++attempt) {
        seed = seed * 1103515245u + 12345u;
        // Gives 20000 to 31999. The shift drops the low bits, which repeat quickly in a generator
        // of this kind.
        int port = 20000 + int((seed >> 8) % 12000);
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        bool free = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (free) return port;
    }
    return 0;
}

// The condition is tested before the deadline, so one that already holds returns without pumping.
// It may run many times and must bear repetition.
bool WaitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(kWaitMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        Pump(10);
        // processEvents returns as soon as nothing is pending; without this pause the loop would
        // spin.
        usleep(1000);
    }
    return true;
}

// Every early return leaves `started` false, so a test has to check Started() before it uses the
// frame or the port.
ServerWindow::ServerWindow(const Profile& given) {
    if (!temp.isValid()) return;
    dir = temp.path();
    root = dir + QStringLiteral("/root");
    QDir().mkpath(root);
    Profile profile = given;
    port = FreePort();
    // emplace adds only a missing key: a port or address given by the test stays in the profile.
    profile["general"].emplace("port", std::to_string(port));
    profile["general"].emplace("address", "127.0.0.1");
    QString ini = dir + QStringLiteral("/LODAN.INI");
    WriteProfile(ini, profile);
    // The environment and the working directory belong to the whole process, so two of these
    // objects alive together would share the later one's settings.
    setenv("LODAN_INI", ini.toLocal8Bit().constData(), 1);
    if (chdir(root.toLocal8Bit().constData()) != 0) return;
    InstallSessionHandlers(&lodanHandlers);
    app = new CLodanApp;
    window = new LodanWindow(app);
    if (!app->InitInstance()) return;
    frame = window->Frame();
    if (!frame) return;
    started = ActivateWindow(frame);
}

// The window was built on the application and goes before it. The temporary directory is a member,
// so it is removed only after this body has ended the server.
ServerWindow::~ServerWindow() {
    if (app) app->ExitInstance();
    delete window;
    delete app;
}

// The default "<missing>" tells an absent key from an empty value.
std::string ServerWindow::ProfileString(const char* section, const char* key) const {
    char value[1024];
    GetPrivateProfileString(section, key, "<missing>", value, sizeof value, ProfileFileName());
    return value;
}

int ServerWindow::RunUntilExit() { return window->Run(); }

FtpClient::~FtpClient() { Close(); }

void FtpClient::Close() {
    if (fd >= 0) close(fd);
    fd = -1;
    input.clear();
}

bool FtpClient::Connect(int port) {
    Close();
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket does not block, so EINPROGRESS is the usual result; the server can accept only
    // while the loop runs.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) return false;
    bool done = WaitFor([this] {
        pollfd p{fd, POLLOUT, 0};
        return poll(&p, 1, 0) == 1;
    });
    // poll also reports a refused connection as ready, so the socket's own error decides.
    int error = 0;
    socklen_t len = sizeof error;
    return done && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

bool FtpClient::Send(const std::string& line) {
    std::string out = line + "\r\n";
    size_t sent = 0;
    bool ok = WaitFor([&] {
        ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n > 0) sent += size_t(n);
        // A full send buffer (EAGAIN) means try again after pumping; another error ends the wait
        // with `sent` short, which makes the result false.
        return sent == out.size() || (n < 0 && errno != EAGAIN);
    });
    return ok && sent == out.size();
}

// A timeout, a closed connection and an error all give false. The poll does not pump the loop, so
// callers pass a short timeout.
bool FtpClient::ReadSome(int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return false;
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    input.append(buffer, size_t(n));
    return true;
}

std::string FtpClient::Reply() {
    std::string reply;
    QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired()) {
        size_t end;
        // Uses up whole lines already received before reading more; a partial line, or a following
        // reply, stays in `input` for the next call.
        while ((end = input.find("\r\n")) != std::string::npos) {
            std::string line = input.substr(0, end);
            input.erase(0, end + 2);
            if (!reply.empty()) reply += "\n";
            reply += line;
            // A reply ends at a line with a space after its code: "220-Welcome" goes on, "220
            // Service ready" ends it.
            bool last = line.size() >= 4 && isdigit(static_cast<unsigned char>(line[0])) && line[3] == ' ';
            if (last) return reply;
        }
        Pump(5);
        ReadSome(5);
    }
    return std::string();
}

// PASS is sent even when USER alone was answered with 230.
bool FtpClient::Login(const std::string& user, const std::string& password) {
    std::string r = Command("USER " + user);
    if (r.rfind("331", 0) != 0 && r.rfind("230", 0) != 0) return false;
    return Command("PASS " + password).rfind("230", 0) == 0;
}

bool FtpClient::Fetch(const std::string& name, std::string* data, std::string* replies) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in `a` is 0, so the system picks one, and getsockname reads it back.
    bool ok = bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    int port = ntohs(a.sin_port);
    char portCommand[64];
    // The port goes out as two bytes: 40000 becomes 156,64, as 156 * 256 + 64 = 40000.
    snprintf(portCommand, sizeof portCommand, "PORT 127,0,0,1,%d,%d", port >> 8, port & 255);
    ok = ok && Command(portCommand).rfind("200", 0) == 0;
    std::string first = ok ? Command("RETR " + name) : std::string();
    ok = ok && first.rfind("150", 0) == 0;
    int dataFd = -1;
    ok = ok && WaitFor([&] { return (dataFd = accept(listener, nullptr, nullptr)) >= 0; });
    bool ended = false;
    while (ok && !ended) {
        char buffer[16384];
        // On Linux an accepted socket does not inherit the listener's non-blocking mode, hence the
        // flag. A result of 0 is the server closing the connection, which marks the end of the
        // file.
        ssize_t n = recv(dataFd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) data->append(buffer, size_t(n));
        else if (n == 0) ended = true;
        else if (errno != EAGAIN) ok = false;
        else ok = WaitFor([&] {
            pollfd p{dataFd, POLLIN, 0};
            return poll(&p, 1, 0) == 1;
        });
    }
    std::string last = ok ? Reply() : std::string();
    if (replies) *replies = first + "\n" + last;
    if (dataFd >= 0) close(dataFd);
    close(listener);
    return ok && last.rfind("226", 0) == 0;
}

// Both keys must be lower-case letters: 'f' - 'a' is 5, which gives Qt::Key_F. If the item opens a
// modal dialog, the last key click returns only after the dialog closes, so WhenModal has to be
// called first.
void ChooseMenuItem(CMainFrame* frame, char popupKey, char itemKey) {
    ActivateWindow(frame);
    QTest::keyClick(frame, Qt::Key(Qt::Key_A + (popupKey - 'a')), Qt::AltModifier);
    if (!WaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }))
        return;
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key(Qt::Key_A + (itemKey - 'a')));
}

void EndOperatorActions(QWidget* frame) {
    // Popups go before dialogs, since an open popup holds the input. Ten tries bound the loop if a
    // widget refuses to close.
    for (int i = 0; i < 10 && QApplication::activePopupWidget(); ++i) QApplication::activePopupWidget()->close();
    for (int i = 0; i < 10 && QApplication::activeModalWidget(); ++i) QApplication::activeModalWidget()->close();
    ActivateWindow(frame);
}

bool ActivateWindow(QWidget* window) {
    if (!window || !window->isVisible()) return false;
    if (QApplication::activeWindow() == window) return true;
    window->activateWindow();
    return WaitFor([window] { return QApplication::activeWindow() == window; });
}

void WhenModal(std::function<void(QWidget*)> action) {
    // Polls from whatever loop runs (the dialog's own once it is up) for a
    // modal window other than the one up now.
    QPointer<QWidget> before = QApplication::activeModalWidget();
    auto* timer = new QTimer;
    // Shared, because the handler runs after this function has returned.
    auto deadline = std::make_shared<QDeadlineTimer>(kWaitMs);
    QObject::connect(timer, &QTimer::timeout, [timer, before, deadline, action] {
        QWidget* modal = QApplication::activeModalWidget();
        bool appeared = modal && modal != before && modal->isVisible();
        if (!appeared && !deadline->hasExpired()) return;
        // Stopped before the action runs: the action may turn the event loop itself, and the timer
        // would then start it a second time.
        timer->stop();
        timer->deleteLater();
        if (appeared) ActivateWindow(modal);
        action(appeared ? modal : nullptr);
    });
    timer->start(10);
}

BoxSeen AnswerMessageBox() {
    BoxSeen seen;
    QMessageBox* box = nullptr;
    WaitFor([&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr; });
    if (!box) return seen;
    // Read before the click, as the box may be gone afterwards.
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    if (ok) QTest::mouseClick(ok, Qt::LeftButton);
    else box->close();
    return seen;
}

void TypeInto(QWidget* control, const QString& text) {
    QLineEdit* edit = qobject_cast<QLineEdit*>(control);
    // The control may be a line edit or hold one, as an editable combo box does.
    if (!edit) edit = control->findChild<QLineEdit*>();
    if (!edit) return;
    if (!control->hasFocus()) QTest::mouseClick(control, Qt::LeftButton);
    QTest::keyClick(control, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(control, Qt::Key_Delete);
    QTest::keyClicks(control, text);
}

void PressKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

void Click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }
