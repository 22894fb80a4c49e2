// With several event loops ([general] threads=4): a logging switch turned on
// from the menu and a greeting set in File > Greeting reach the sessions of
// every loop, not only those of the window's own, and View > Sessions shows
// the sessions of every loop, in the order they came.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "server/loop_threads.h"
#include "tests/ui/fixture.h"
#include "ui/afx/dialog.h"
#include "ui/mainframe.h"
#include "ui/resource.h"
#include "ui/sessions_view.h"

namespace {

// Sessions enough that every loop holds some (each goes to the loop with
// the fewest).
constexpr int kSessions = 8;

std::string ReadAll(const QString& path) {
    std::string text;
    FILE* f = fopen(path.toLocal8Bit().constData(), "rb");
    if (!f) return std::string();
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
}

} // namespace

class SwitchesOnEveryLoopTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ServerWindow> server;

private slots:
    void initTestCase() {
        server = std::make_unique<ServerWindow>(Profile{
            {"general", {{"threads", "4"}}},
            {"secure", {{"secure", "0"}}},
            {"logging", {{"logfile", "loops.ftp"}}}});
        QVERIFY(server->Started());
        QCOMPARE(LoopCount(), 4u);
    }

    void cleanup() { EndOperatorActions(server->frame); }

    void loggingSwitchReachesSessionsOnEveryLoop() {
        FtpClient clients[kSessions];
        for (FtpClient& c : clients) {
            QVERIFY(c.Connect(server->port));
            QCOMPARE(c.Reply(), std::string("220 Service ready for new user"));
        }
        ChooseMenuItem(server->frame, 'l', 'l');   // Logging > Logins, off until now
        QCOMPARE(server->ProfileString("logging", "logins"), std::string("1"));
        for (int k = 0; k < kSessions; ++k) QVERIFY(clients[k].Login("user" + std::to_string(k), "x"));
        // A session on another loop writes its line on its own thread.
        QString log = server->root + "/loops.ftp";
        for (int k = 0; k < kSessions; ++k) {
            std::string line = "User user" + std::to_string(k) + " logged in.";
            QVERIFY2(WaitFor([&] { return ReadAll(log).find(line) != std::string::npos; }), line.c_str());
        }
    }

    void greetingReachesNewSessionsOnEveryLoop() {
        WhenModal([&](QWidget* dialog) {
            QVERIFY(dialog);
            auto* edit = Control<QPlainTextEdit>(dialog, IDC_GREETING_TEXT);
            QVERIFY(edit);
            edit->setFocus();
            QTest::keyClicks(edit, "Hello from every loop");
            Click(Control<QPushButton>(dialog, IDOK));
        });
        ChooseMenuItem(server->frame, 'f', 'g');
        QVERIFY(!QApplication::activeModalWidget());
        FtpClient clients[kSessions];
        for (FtpClient& c : clients) QVERIFY(c.Connect(server->port));
        for (FtpClient& c : clients)
            QCOMPARE(c.Reply(), std::string("220-Hello from every loop\n220 Service ready for new user"));
    }

    void sessionsViewShowsTheSessionsOfEveryLoop() {
        ChooseMenuItem(server->frame, 'v', 'e');   // View > Sessions on
        QVERIFY(WaitFor([&] { return SessionsViewShown(server->frame); }));
        CSessionsView* view = SessionsViewOf(server->frame);
        FtpClient clients[kSessions];
        for (int k = 0; k < kSessions; ++k) {
            QVERIFY(clients[k].Connect(server->port));
            QVERIFY(clients[k].Reply().rfind("220", 0) == 0);
            QVERIFY(clients[k].Login("viewer" + std::to_string(k), "x"));
        }
        auto users = [&] {
            QStringList seen;
            for (int r = 0; r < view->model()->rowCount(); ++r)
                seen << view->CellText(r, CSessionsView::kUser);
            return seen;
        };
        QStringList expected;
        for (int k = 0; k < kSessions; ++k) expected << QStringLiteral("viewer%1").arg(k);
        QVERIFY2(WaitFor([&] { return users() == expected; }), qPrintable(users().join(' ')));
        for (FtpClient& c : clients) c.Close();
        QVERIFY(WaitFor([&] { return view->model()->rowCount() == 0; }));
        ChooseMenuItem(server->frame, 'v', 'e');
    }
};

QTEST_MAIN(SwitchesOnEveryLoopTest)
#include "switches_on_every_loop_test.moc"
