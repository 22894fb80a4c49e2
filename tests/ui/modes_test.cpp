// The release program's two modes, run as a separate process: with the
// window (Qt initialised) or headless (Qt never initialised, which
// QT_DEBUG_PLUGINS makes visible on standard error).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "tests/ui/fixture.h"

namespace {


// The program on a profile of its own, with the display variables given.
struct Program {
    QTemporaryDir dir;
    QProcess process;
    int port = FreePort();

    Program(const QStringList& arguments, const QStringList& display, const QString& user = {}) {
        QFile ini(dir.path() + "/LODAN.INI");
        ini.open(QIODevice::WriteOnly);
        // Started as root, the program keeps root only when told so.
        QString account = geteuid() == 0 ? QStringLiteral("user=%1\n").arg(user.isEmpty() ? "root" : user)
                                          : QString();
        ini.write(QString("[general]\nport=%1\naddress=127.0.0.1\n%2").arg(port).arg(account).toLatin1());
        ini.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        for (const QString& assignment : display)
            env.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
        env.insert("LODAN_INI", ini.fileName());
        env.insert("QT_DEBUG_PLUGINS", "1");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        process.start(LODAN_PROGRAM, arguments);
        process.waitForStarted();
    }
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    bool Serves() {
        FtpClient client;
        bool up = WaitFor([&] { return process.state() != QProcess::Running || client.Connect(port); });
        return up && process.state() == QProcess::Running &&
               client.Reply() == "220 Service ready for new user";
    }
    // SIGTERM; the exit status, -1 when it did not end normally.
    int Terminate() {
        process.terminate();
        if (!process.waitForFinished(10000)) return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    QString Errors() { return QString::fromLocal8Bit(process.readAllStandardError()); }
};

} // namespace

class ModesTest : public QObject {
    Q_OBJECT

private slots:
    void modeFollowsCommandLineAndDisplay_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("display");
        QTest::addColumn<bool>("qt");
        QTest::addColumn<bool>("note");
        // xcb without a display would end the program if Qt were started.
        QTest::newRow("h") << QStringList{"h"} << QStringList{"QT_QPA_PLATFORM=xcb"} << false << false;
        QTest::newRow("H and more") << QStringList{"Hidden", "x"} << QStringList{"QT_QPA_PLATFORM=xcb"} << false << false;
        QTest::newRow("window, offscreen") << QStringList{} << QStringList{"QT_QPA_PLATFORM=offscreen"} << true << false;
        QTest::newRow("no display") << QStringList{} << QStringList{} << false << true;
        QTest::newRow("xcb, no display") << QStringList{} << QStringList{"QT_QPA_PLATFORM=xcb"} << false << true;
    }

    void modeFollowsCommandLineAndDisplay() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, display);
        QFETCH(bool, qt);
        QFETCH(bool, note);
        Program program(arguments, display);
        QVERIFY(program.Serves());
        QCOMPARE(program.Terminate(), 0);
        QString errors = program.Errors();
        QCOMPARE(errors.contains("qt.core.plugin"), qt);
        QCOMPARE(errors.contains("lodan: no display available; running without a window"), note);
    }

    // The box waits for the operator; a termination signal still ends it.
    void windowedFatalFailureShowsABoxThatASignalEnds() {
        int taken = socket(AF_INET, SOCK_STREAM, 0);
        Program program({}, {"QT_QPA_PLATFORM=offscreen"});
        program.process.kill();
        program.process.waitForFinished();
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(program.port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QVERIFY(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(taken, 1) == 0);
        program.process.start(LODAN_PROGRAM, {});
        QVERIFY(program.process.waitForStarted());
        // The offscreen platform says this as the box is shown.
        QString errors;
        WaitFor([&] {
            errors += program.Errors();
            return errors.contains("propagateSizeHints") || program.process.state() != QProcess::Running;
        });
        QCOMPARE(program.process.state(), QProcess::Running);
        QCOMPARE(program.Terminate(), 1);
        close(taken);
        QVERIFY(!(errors + program.Errors()).contains("Address already in use"));
    }

    // Started as root for an account that does not exist: the window shows
    // why in a box (and standard error the same line), nothing is served.
    void windowedAccountFailureShowsABox() {
        if (geteuid() != 0) QSKIP("needs root");
        Program program({}, {"QT_QPA_PLATFORM=offscreen"}, "no-such-account");
        QString errors;
        WaitFor([&] {
            errors += program.Errors();
            return errors.contains("propagateSizeHints") || program.process.state() != QProcess::Running;
        });
        QCOMPARE(program.process.state(), QProcess::Running);
        FtpClient client;   // nobody is served, not even under the box
        QVERIFY(!client.Connect(program.port));
        QCOMPARE(program.Terminate(), 2);
        errors += program.Errors();
        QVERIFY2(errors.contains("[general] user=no-such-account is not an account on this machine"),
                 qPrintable(errors));
    }

    void headlessFatalFailureGoesToStandardError() {
        int taken = socket(AF_INET, SOCK_STREAM, 0);
        Program program({"h"}, {});
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(program.port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        program.process.kill();
        program.process.waitForFinished();
        QVERIFY(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(taken, 1) == 0);
        program.process.start(LODAN_PROGRAM, {"h"});
        QVERIFY(program.process.waitForFinished(10000));
        close(taken);
        QCOMPARE(program.process.exitCode(), 1);
        QVERIFY(program.Errors().contains("LODAN - Fatal (bind)\nAddress already in use"));
    }
};

QTEST_GUILESS_MAIN(ModesTest)
#include "modes_test.moc"
