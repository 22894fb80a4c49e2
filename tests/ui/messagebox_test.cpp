// The real message boxes of the window: a fatal start-up failure, and the
// read failure of a transfer, under which the server keeps serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMessageBox>
#include <QTest>

#include "server/lodan_app.h"
#include "tests/ui/fixture.h"

class MessageBoxTest : public QObject {
    Q_OBJECT

private slots:
    // First: the failed start must leave nothing behind for the next one.
    void portInUseShowsTheFatalBoxAndStartFails() {
        int taken = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        QVERIFY(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
        QVERIFY(listen(taken, 1) == 0);
        QVERIFY(getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len) == 0);
        BoxSeen box;
        WhenModal([&](QWidget*) { box = AnswerMessageBox(); });
        {
            ServerWindow failing(Profile{{"general", {{"port", std::to_string(ntohs(a.sin_port))}}}});
            QVERIFY(!failing.Started());
            QVERIFY(!failing.frame);
        }
        close(taken);
        QCOMPARE(box.title, QStringLiteral("LODAN - Fatal (bind)"));
        // The box's own text first, then the call, the address, the reason and the remedy.
        QCOMPARE(box.text, QStringLiteral("Address already in use\nbind to 127.0.0.1:%1 failed: "
                                          "Address already in use (error 10048); another "
                                          "program listens on that port: stop it, or set "
                                          "another [general] port")
                               .arg(ntohs(a.sin_port)));
        QCOMPARE(box.icon, int(QMessageBox::Critical));
    }

    // A setting that cannot be used ends the start before anything binds,
    // with the line of standard error in a box.
    void badSettingShowsTheSettingsBoxAndStartFails() {
        struct Case {
            const char* key;
            const char* value;
            const char* wrong;
        } cases[] = {
            {"port", "70000", "is not a port number (1-65535)"},
            {"address", "localhost", "is not an IPv4 address (such as 127.0.0.1)"},
        };
        for (const Case& c : cases) {
            BoxSeen box;
            WhenModal([&](QWidget*) { box = AnswerMessageBox(); });
            QString ini;
            int status = 0;
            {
                ServerWindow failing(Profile{{"general", {{c.key, c.value}}}});
                QVERIFY(!failing.Started());
                QVERIFY(!failing.frame);
                ini = failing.dir + QStringLiteral("/LODAN.INI");
                status = failing.app->failureStatus;
            }
            QCOMPARE(box.title, QStringLiteral("LODAN - Fatal (settings)"));
            QCOMPARE(box.text, QStringLiteral("%1: [general] %2=%3 %4")
                                   .arg(ini, c.key, c.value, c.wrong));
            QCOMPARE(box.icon, int(QMessageBox::Critical));
            QCOMPARE(status, 2);
        }
    }

    // A file whose reads fail (the process's own memory at address 0).
    void readFailureBoxWhileOtherClientsAreServed() {
        ServerWindow server(Profile{{"secure", {{"secure", "0"}}}});
        QVERIFY(server.Started());
        QVERIFY(symlink("/proc/self/mem", (server.root + "/broken.bin").toLocal8Bit().constData()) == 0);
        FtpClient fetching;
        QVERIFY(fetching.Connect(server.port));
        QVERIFY(!fetching.Reply().empty());
        QVERIFY(fetching.Login("hal", "x"));

        BoxSeen box;
        std::string servedUnderBox;
        bool ownerless = false;
        WhenModal([&](QWidget* modal) {
            ownerless = modal && !modal->parentWidget();
            FtpClient other;
            if (other.Connect(server.port) && !other.Reply().empty())
                servedUnderBox = other.Command("NOOP");
            box = AnswerMessageBox();
        });
        std::string data, replies;
        bool completed = fetching.Fetch("broken.bin", &data, &replies);
        QCOMPARE(box.title, QStringLiteral("Debug"));
        QCOMPARE(box.text, QStringLiteral("File exception"));
        QCOMPARE(box.icon, int(QMessageBox::Critical));
        QVERIFY(ownerless);
        QCOMPARE(servedUnderBox, std::string("200 No operation completed successfully"));
        QVERIFY2(completed, replies.c_str());
        QCOMPARE(data, std::string());
        QCOMPARE(fetching.Command("NOOP"), std::string("200 No operation completed successfully"));
    }
};

QTEST_MAIN(MessageBoxTest)
#include "messagebox_test.moc"
