// View > Sessions: off by default with the client area empty; switched on,
// clients appear as they connect, change state as they log in and transfer
// (bytes growing under a slow reader), and disappear as they leave; switched
// off, it is no longer refreshed.
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include "server/headless.h"
#include "tests/ui/fixture.h"
#include "ui/mainframe.h"
#include "ui/resource.h"
#include "ui/sessions_view.h"

namespace {

constexpr int kSmallBuffer = 4096;            // the test's receive buffer: the sender soon blocks
constexpr size_t kBigFile = 16u << 20;       // more than the kernel buffers of a loopback connection
constexpr int kListedFiles = 30000;   // 7.9 MB of listing: more than the socket buffers take

// A data connection of the test's own, active (PORT) or passive (PASV),
// whose reads are as slow as the test makes them.
class DataChannel {
public:
    ~DataChannel() { Close(); }

    // Sends PORT or PASV on the control connection; false when refused.
    bool Offer(FtpClient* control, bool passive) {
        if (passive) return ConnectPassive(control->Command("PASV"));
        listener = SmallSocket();
        sockaddr_in a = Loopback(0);
        socklen_t len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        int port = ntohs(a.sin_port);
        char line[64];
        snprintf(line, sizeof line, "PORT 127,0,0,1,%d,%d", port >> 8, port & 255);
        return control->Command(line).rfind("200", 0) == 0;
    }

    // Active mode: the server's connection, once it came.
    bool Accept() {
        if (fd >= 0) return true;
        return WaitFor([this] { return (fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0; });
    }

    // Reads at most limit bytes that are there now.
    size_t ReadSome(size_t limit) {
        char buffer[kSmallBuffer];
        ssize_t n = recv(fd, buffer, std::min(limit, sizeof buffer), 0);
        return n > 0 ? size_t(n) : 0;
    }

    bool SendAll(size_t count) {
        std::string block(count, 'u');
        size_t sent = 0;
        return WaitFor([&] {
            ssize_t n = send(fd, block.data() + sent, block.size() - sent, MSG_NOSIGNAL);
            if (n > 0) sent += size_t(n);
            return sent == block.size();
        });
    }

    void Close() {
        if (fd >= 0) close(fd);
        if (listener >= 0) close(listener);
        fd = listener = -1;
    }

private:
    int listener = -1;
    int fd = -1;

    static sockaddr_in Loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        return a;
    }

    // A socket whose receive buffer is small (an accepted one inherits it).
    static int SmallSocket() {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int size = kSmallBuffer;
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        return s;
    }

    bool ConnectPassive(const std::string& reply) {
        int h[4], p[2];
        size_t open = reply.find('(');
        if (reply.rfind("227", 0) != 0 || open == std::string::npos ||
            sscanf(reply.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]) != 6)
            return false;
        fd = SmallSocket();
        sockaddr_in a = Loopback(p[0] * 256 + p[1]);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) return false;
        return WaitFor([this] {
            pollfd w{fd, POLLOUT, 0};
            return poll(&w, 1, 0) == 1;
        });
    }
};

// The bytes a transfer's state text names; -1 when it names none.
long long BytesIn(const QString& state) {
    QRegularExpressionMatch m = QRegularExpression(QStringLiteral(" (\\d+) bytes ")).match(state);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

} // namespace

class SessionsViewTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ServerWindow> server;

    CSessionsView* View() { return SessionsViewOf(server->frame); }

    bool Checked() {
        server->frame->UpdateMenuItems();
        QAction* item = server->frame->MenuItem(ID_VIEW_SESSIONS);
        return item && item->isCheckable() && item->isChecked();
    }

    void SetShown(bool on) {
        if (SessionsViewShown(server->frame) != on) ChooseMenuItem(server->frame, 'v', 'e');
        QVERIFY(WaitFor([&] { return SessionsViewShown(server->frame) == on; }));
        QCOMPARE(Checked(), on);
    }

    // The row of the user, or of the session that has none and the highest number; -1 when none.
    int RowOf(const QString& user) {
        CSessionsView* v = View();
        int found = -1;
        for (int r = 0; r < v->model()->rowCount(); ++r) {
            if (v->CellText(r, CSessionsView::kUser) != user) continue;
            if (found < 0 || v->CellText(r, CSessionsView::kNumber).toInt() >
                                 v->CellText(found, CSessionsView::kNumber).toInt())
                found = r;
        }
        return found;
    }

    QString StateOf(const QString& user) {
        int r = RowOf(user);
        return r < 0 ? QStringLiteral("<no row>") : View()->CellText(r, CSessionsView::kState);
    }

    // Waits until the user's state matches the pattern (the view refreshes on its own).
    bool WaitForState(const QString& user, const QString& pattern) {
        QRegularExpression re(pattern);
        bool seen = WaitFor([&] { return re.match(StateOf(user)).hasMatch(); });
        if (!seen) qWarning("state of %s: %s", qPrintable(user), qPrintable(StateOf(user)));
        return seen;
    }

    void WriteFile(const QString& name, size_t size) {
        FILE* f = fopen((server->root + "/" + name).toLocal8Bit().constData(), "wb");
        QVERIFY(f);
        QVERIFY(size == 0 || (fseek(f, long(size - 1), SEEK_SET) == 0 && fputc('x', f) == 'x'));
        fclose(f);
    }

    void Connect(FtpClient* client, const std::string& user) {
        QVERIFY(client->Connect(server->port));
        QVERIFY(client->Reply().rfind("220", 0) == 0);
        if (!user.empty()) QVERIFY(client->Login(user, "x"));
    }

private slots:
    void initTestCase() {
        IgnoreServerSignals();   // as the program does: a reader that leaves is a failed send, no signal
        server = std::make_unique<ServerWindow>(
            Profile{{"secure", {{"secure", "0"}}}, {"general", {{"extensions", "1"}}}});
        QVERIFY(server->Started());
        WriteFile("big.bin", kBigFile);
        QDir(server->root).mkdir("many");
        QString longName(200, QLatin1Char('n'));
        for (int i = 0; i < kListedFiles; ++i) WriteFile(QStringLiteral("many/%1-%2").arg(longName).arg(i), 0);
    }

    void cleanup() {
        EndOperatorActions(server->frame);
        SetShown(false);
    }

    void offByDefaultWithTheClientAreaEmpty() {
        QVERIFY(View());
        QVERIFY(!Checked());
        QVERIFY(!View()->Refreshing());
        for (QWidget* child : server->frame->centralWidget()->findChildren<QWidget*>())
            QVERIFY(!child->isVisible());
    }

    void itemShowsItsPromptWhileHighlighted() {
        CMainFrame* f = server->frame;
        ActivateWindow(f);
        QTest::keyClick(f, Qt::Key_V, Qt::AltModifier);
        QVERIFY(WaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Down);
        QVERIFY(WaitFor([&] { return f->PaneText(0) == QStringLiteral("Show or hide the list of connected clients"); }));
    }

    void clientsAppearLogInAndLeave() {
        SetShown(true);
        QVERIFY(View()->Refreshing());
        QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        FtpClient first, second;
        Connect(&first, "");
        QVERIFY(WaitForState(QString(), QStringLiteral("^greeting$")));
        int r = RowOf(QString());
        QVERIFY(QRegularExpression(QStringLiteral("^127\\.0\\.0\\.1:\\d+$"))
                    .match(View()->CellText(r, CSessionsView::kPeer)).hasMatch());
        QDateTime since = QDateTime::fromString(View()->CellText(r, CSessionsView::kConnected),
                                                QStringLiteral("MM/dd/yy HH:mm:ss")).addYears(100);
        QVERIFY2(since >= before && since <= QDateTime::currentDateTime(),
                 qPrintable(View()->CellText(r, CSessionsView::kConnected)));

        QVERIFY(first.Command("USER alice").rfind("331", 0) == 0);
        QVERIFY(WaitForState("alice", QStringLiteral("^greeting$")));
        QVERIFY(first.Command("PASS x").rfind("230", 0) == 0);
        QVERIFY(WaitForState("alice", QStringLiteral("^logged in$")));

        Connect(&second, "bob");
        QVERIFY(WaitForState("bob", QStringLiteral("^logged in$")));
        int a = RowOf("alice"), b = RowOf("bob");
        QVERIFY(View()->CellText(b, CSessionsView::kNumber).toInt() > View()->CellText(a, CSessionsView::kNumber).toInt());
        QVERIFY(View()->CellText(a, CSessionsView::kPeer) != View()->CellText(b, CSessionsView::kPeer));

        first.Close();
        QVERIFY(WaitFor([&] { return RowOf("alice") < 0; }));
        QCOMPARE(StateOf("bob"), QStringLiteral("logged in"));
        second.Command("QUIT");
        QVERIFY(WaitFor([&] { return View()->model()->rowCount() == 0; }));
    }

    void transfersShowFileDirectionAndGrowingBytes_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("passive");
        QTest::addColumn<QString>("during");
        QTest::newRow("RETR, active") << "RETR big.bin" << false << "^transfer: .*/big\\.bin sending \\d+ bytes \\d";
        QTest::newRow("RETR, passive") << "RETR big.bin" << true << "^transfer: .*/big\\.bin sending \\d+ bytes \\d";
        QTest::newRow("LIST, passive") << "LIST many" << true << "^transfer: listing \\d+ bytes \\d";
    }

    // A slow reader holds the transfer open: its bytes grow as it reads.
    void transfersShowFileDirectionAndGrowingBytes() {
        QFETCH(QString, command);
        QFETCH(bool, passive);
        QFETCH(QString, during);
        SetShown(true);
        FtpClient client;
        Connect(&client, "carol");
        DataChannel data;
        QVERIFY(data.Offer(&client, passive));
        QVERIFY(client.Command(command.toStdString()).rfind("150", 0) == 0);
        QVERIFY(data.Accept());
        QVERIFY(WaitForState("carol", during));
        long long seen = BytesIn(StateOf("carol"));
        QVERIFY(WaitFor([&] {
            data.ReadSome(kSmallBuffer);
            return BytesIn(StateOf("carol")) > seen;
        }));
        // The reader gives up: the transfer fails, the session stays.
        data.Close();
        QVERIFY(QRegularExpression(QStringLiteral("^(226|4\\d\\d) "))
                    .match(QString::fromStdString(client.Reply())).hasMatch());
        QVERIFY(WaitForState("carol", QStringLiteral("^logged in$")));
    }

    void uploadShowsReceivingWithItsBytes() {
        SetShown(true);
        FtpClient client;
        Connect(&client, "dave");
        DataChannel data;
        QVERIFY(data.Offer(&client, false));
        QVERIFY(client.Command("STOR upload.bin").rfind("150", 0) == 0);
        QVERIFY(data.Accept());
        QVERIFY(data.SendAll(100000));
        QVERIFY(WaitForState("dave", QStringLiteral("^transfer: .*/upload\\.bin receiving 100000 bytes \\d")));
        data.Close();
        QVERIFY(client.Reply().rfind("226", 0) == 0);
        QVERIFY(WaitForState("dave", QStringLiteral("^logged in$")));
    }

    void switchedOffItIsNoLongerRefreshed() {
        SetShown(true);
        SetShown(false);
        QVERIFY(!View()->Refreshing());
        int rows = View()->model()->rowCount();
        FtpClient client;
        Connect(&client, "erin");
        QTest::qWait(3 * CSessionsView::kRefreshMs);   // refreshes that would have run
        QCOMPARE(View()->model()->rowCount(), rows);
        QCOMPARE(RowOf("erin"), -1);
        SetShown(true);   // shown again, it is current at once
        QCOMPARE(StateOf("erin"), QStringLiteral("logged in"));
    }
};

QTEST_MAIN(SessionsViewTest)
#include "sessions_view_test.moc"
