// Takes the pictures of the window for people (docs/screenshots): the main
// window, its Logging menu, each dialog and View > Sessions with a few
// clients, with a few users in the profile.
// Run under an X server (scripts/screenshots.sh starts Xvfb); the first
// argument is the directory the PNG files go to.
#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>

#include "platform/framework.h"
#include "platform/profile.h"
#include "server/headless.h"
#include "tests/ui/fixture.h"
#include "ui/afx/combo.h"
#include "ui/help_window.h"
#include "ui/mainframe.h"
#include "ui/resource.h"
#include "ui/sessions_view.h"
#include "users/crypt.h"

namespace {

// Directory for the pictures. main sets it before the first call of Shoot, which joins each file
// name to it with a slash.
QString outDir;
// Counts the pictures written to disk. main compares it with 10, the number of Shoot calls on a
// full run, so a new picture means changing that number too.
int saved = 0;

// The window as the screen shows it, window manager frame included; with a
// popup open, the part of the screen under both.
void Shoot(QWidget* window, const char* name, QWidget* popup = nullptr) {
    // Runs the event loop for 300 ms so that pending painting and window manager work reach the
    // screen before it is copied.
    QTest::qWait(300);
    QRect area = window->frameGeometry();
    if (popup) area = area.united(popup->frameGeometry());
    // Window 0 is the whole screen, so the area is given in screen coordinates. This is what
    // brings in the frame and an open popup, and also anything else that covers the area.
    QPixmap picture = window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    QString file = outDir + "/" + name;
    if (picture.save(file, "PNG")) {
        ++saved;
        printf("%s\n", file.toLocal8Bit().constData());
    } else {
        fprintf(stderr, "screenshots: could not save %s\n", file.toLocal8Bit().constData());
    }
}

// A data connection for the client: PORT to a listener of ours, then the
// command; the server's connection once it came (-1 when none).
int OpenData(FtpClient* client, const std::string& command) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;   // a slow reader: the server soon waits for the client
    // Set before listen, because an accepted connection takes its receive buffer size from the
    // listener.
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is still 0, so bind lets the system pick a free one and getsockname
    // reads back which one it was.
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(listener);
        return -1;
    }
    int port = ntohs(a.sin_port);
    char line[64];
    // PORT carries the port as two decimal bytes, high byte first: port 50000 is sent as 195,80,
    // since 195 * 256 + 80 = 50000.
    snprintf(line, sizeof line, "PORT 127,0,0,1,%d,%d", port >> 8, port & 255);
    int fd = -1;
    if (client->Command(line).rfind("200", 0) == 0 && client->Command(command).rfind("150", 0) == 0) {
        // With no connection waiting, accept now returns -1 at once and the condition can be tried
        // again. A blocking accept would stop the event loop of this process, which also runs the
        // server window.
        fcntl(listener, F_SETFL, O_NONBLOCK);
        WaitFor([&] { return (fd = accept(listener, nullptr, nullptr)) >= 0; });
    }
    // Only the listener is closed. The accepted connection stays open and belongs to the caller,
    // who must close it when it is not -1.
    close(listener);
    return fd;
}

// View > Sessions with four clients: one just connected, one idle, one
// fetching a file it reads slowly, one storing a file.
void ShootSessions(ServerWindow* server) {
    IgnoreServerSignals();   // the readers leave mid-transfer: failed sends, no SIGPIPE
    std::string root = server->root.toStdString();
    for (const char* user : {"bob", "carol"}) {
        QDir().mkpath(server->root + "/" + user);
        // Replaces the homes main put in the profile with directories just made under the server's
        // root, before either user logs in.
        WritePrivateProfileString("homes", user, (root + "/" + user).c_str(), ProfileFileName());
    }
    FILE* f = fopen((root + "/carol/video.mkv").c_str(), "wb");
    // Seeking to the last byte of 64 MiB and writing one zero gives a file of 67108864 bytes
    // without writing the rest, long enough for the fetch to be still running when the picture is
    // taken.
    if (f && fseek(f, (64 << 20) - 1, SEEK_SET) == 0) fputc(0, f);
    if (f) fclose(f);
    CMainFrame* frame = server->frame;
    frame->resize(900, 260);
    ChooseMenuItem(frame, 'v', 'e');
    FtpClient fresh, idle, fetching, storing;
    fresh.Connect(server->port);
    fresh.Reply();
    idle.Connect(server->port);
    idle.Reply();
    idle.Login("bob", "bobpw");
    fetching.Connect(server->port);
    fetching.Reply();
    fetching.Login("carol", "x");
    // Nothing ever reads from this connection. Once the small receive buffer and the server's send
    // buffer are full the transfer stands still, and the session stays listed as fetching.
    int fetchData = OpenData(&fetching, "RETR video.mkv");
    storing.Connect(server->port);
    storing.Reply();
    storing.Login("bob", "bobpw");
    int storeData = OpenData(&storing, "STOR upload.tar");
    std::string block(300000, 'u');
    // The connection is left open after this block, so the server sees no end of file and the
    // store is still in progress in the picture.
    if (storeData >= 0) send(storeData, block.data(), block.size(), MSG_NOSIGNAL);
    QTest::qWait(1200);   // two refreshes: the rates settle
    CSessionsView* view = SessionsViewOf(frame);
    WaitFor([view] { return view && view->model()->rowCount() == 4; });
    Shoot(frame, "sessions-view.png");
    // The data connections are closed only after the picture, as closing them earlier would end
    // both transfers.
    if (fetchData >= 0) close(fetchData);
    if (storeData >= 0) close(storeData);
    ChooseMenuItem(frame, 'v', 'e');
}

// Waits until the window is exposed, then a little longer for it to settle. A window that never
// shows is reported, but the run goes on.
void Place(QWidget* window) {
    if (!QTest::qWaitForWindowExposed(window)) fprintf(stderr, "screenshots: a window was not shown\n");
    QTest::qWait(200);
}

} // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(outDir);
    ServerWindow server(Profile{
        {"passwd", {{"anonymous", lodan::crypt("", "ab")}, {"bob", lodan::crypt("bobpw", "cd")}, {"carol", lodan::crypt("x", "ef")}}},
        {"homes", {{"anonymous", "/srv/ftp/pub"}, {"bob", "/srv/ftp/bob"}, {"carol", "/home/carol"}}},
        {"restricted", {{"bob", "1"}}},
        {"logging", {{"gets", "1"}, {"logins", "1"}, {"commands", "1"}, {"logfile", "server.ftp"}}}});
    if (!server.Started()) {
        fprintf(stderr, "screenshots: the server did not start\n");
        return 1;
    }
    CMainFrame* frame = server.frame;
    frame->resize(560, 300);
    frame->move(40, 40);
    Place(frame);
    Shoot(frame, "main-window.png");

    QTest::keyClick(frame, Qt::Key_L, Qt::AltModifier);
    WaitFor([] { return QApplication::activePopupWidget() != nullptr; });
    QWidget* menu = QApplication::activePopupWidget();
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Down);
    Shoot(frame, "logging-menu.png", menu);
    EndOperatorActions(frame);

    // The handler is set before the menu item is chosen, because the choice does not return until
    // the modal dialog has closed. The handler must therefore close the dialog itself, here with
    // Escape.
    WhenModal([](QWidget* dialog) {
        if (!dialog) return;
        auto* user = Control<CComboBox>(dialog, IDC_USERNAME);
        TypeInto(user, "bob");
        PressKey(user, Qt::Key_Tab);
        PressKey(user, Qt::Key_F4);
        Shoot(dialog, "security-dialog-list.png", user->view()->window());
        // Escape goes to the list and closes only that. The dialog stays open for the second
        // picture.
        PressKey(user->view(), Qt::Key_Escape);
        QTest::qWait(100);
        Control<QWidget>(dialog, IDC_PASSWORD)->setFocus();
        QTest::keyClicks(Control<QWidget>(dialog, IDC_PASSWORD), "secret");
        Shoot(dialog, "security-dialog.png");
        PressKey(dialog, Qt::Key_Escape);
    });
    ChooseMenuItem(frame, 'f', 's');

    WhenModal([](QWidget* dialog) {
        if (!dialog) return;
        auto* edit = Control<QPlainTextEdit>(dialog, IDC_GREETING_TEXT);
        edit->setFocus();
        QTest::keyClicks(edit, "Welcome to the LODAN FTP server.");
        PressKey(edit, Qt::Key_Return);
        QTest::keyClicks(edit, "Anonymous users: log in as ftp.");
        Shoot(dialog, "greeting-dialog.png");
        PressKey(dialog, Qt::Key_Escape);
    });
    ChooseMenuItem(frame, 'f', 'g');

    WhenModal([](QWidget* dialog) {
        if (dialog) Shoot(dialog, "about-box.png");
        if (dialog) PressKey(dialog, Qt::Key_Escape);
    });
    ChooseMenuItem(frame, 'h', 'a');

    WhenModal([](QWidget* dialog) {
        if (dialog) Shoot(dialog, "logfile-dialog.png");
        if (dialog) PressKey(dialog, Qt::Key_Escape);
    });
    ChooseMenuItem(frame, 'l', 'f');

    WhenModal([](QWidget* box) {
        if (box) Shoot(box, "read-failure-box.png");
        // Called even without a box to photograph, since MessageBox below returns only when it has
        // been answered.
        AnswerMessageBox();
    });
    MessageBox("File exception", "Debug", MB_OK | MB_ICONHAND);

    ActivateWindow(frame);
    QTest::keyClick(frame, Qt::Key_F1);
    WaitFor([] { return HelpWindow() && HelpWindow()->isVisible(); });
    if (HelpWindow()) {
        HelpWindow()->move(80, 60);
        Place(HelpWindow());
        Shoot(HelpWindow(), "help-window.png");
        HelpWindow()->close();
    }

    ActivateWindow(frame);
    ShootSessions(&server);
    return saved == 10 ? 0 : 1;
}
