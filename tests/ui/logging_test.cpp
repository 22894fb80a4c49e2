// The Logging menu and File > Greedy: switches with their check marks and
// profile keys, and the choice of the log file.
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <unistd.h>

#include "platform/profile.h"
#include "server/lodan_app.h"
#include "server/lodan_view.h"
#include "tests/ui/fixture.h"
#include "ui/mainframe.h"
#include "ui/resource.h"

namespace {

std::string ReadAll(const QString& path) {
    std::string text;
    FILE* f = fopen(path.toLocal8Bit().constData(), "rb");
    if (!f) return "<none>";
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
}

// The command lines of PWD in a log.
int PwdLines(const QString& path) {
    std::string log = ReadAll(path);
    int count = 0;
    // The tests send PWD, and the text counted for it in the log is XPWD. The search resumes one
    // character past each hit, so it moves on and ends at npos.
    for (size_t at = log.find("XPWD"); at != std::string::npos; at = log.find("XPWD", at + 1)) ++count;
    return count;
}

} // namespace

class LoggingTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ServerWindow> server;
    // Declared after server, so it is destroyed first and its connection goes before the server
    // does.
    FtpClient client;

    // Opens the popup, reads the item's check mark as shown, closes the popup.
    bool CheckedInMenu(char popupKey, unsigned id) {
        ActivateWindow(server->frame);
        // The letter becomes a Qt key by its distance from 'a': 'l' is 11 further, so Key_A + 11
        // is Key_L.
        QTest::keyClick(server->frame, Qt::Key(Qt::Key_A + (popupKey - 'a')), Qt::AltModifier);
        WaitFor([] { return QApplication::activePopupWidget() != nullptr; });
        QAction* item = server->frame->MenuItem(id);
        // A missing item, or one that is not checkable, counts as unchecked.
        bool checked = item && item->isCheckable() && item->isChecked();
        EndOperatorActions(server->frame);
        return checked;
    }

    QString LogPath(const char* name) { return server->dir + "/" + name; }

    // Runs the Logfile command; inside its dialog, action (then the dialog is
    // left as action leaves it).
    void ChooseLogfile(const std::function<void(QFileDialog*)>& action) {
        // Must be set up before the menu choice, because the dialog runs its own loop inside that
        // choice. The cast gives null for no window or one of another kind, which is why the
        // actions begin with QVERIFY(dialog).
        WhenModal([&](QWidget* modal) { action(qobject_cast<QFileDialog*>(modal)); });
        ChooseMenuItem(server->frame, 'l', 'f');
    }

    static void TypeFileName(QFileDialog* dialog, const QString& name) {
        // The edit is found by the object name it has in Qt's own file dialog. A QVERIFY that
        // fails here leaves only this helper, not the calling test.
        QLineEdit* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(edit);
        edit->setFocus();
        TypeInto(edit, name);
        PressKey(edit, Qt::Key_Return);
    }

private slots:
    void initTestCase() {
        // gets starts at 5 to try an "on" value other than 1, and commands at 1 so that PWD is
        // logged from the start. The relative logfile name is looked for under server->root.
        server = std::make_unique<ServerWindow>(Profile{
            {"secure", {{"secure", "0"}}},
            {"logging", {{"gets", "5"}, {"commands", "1"}, {"logfile", "first.ftp"}}}});
        QVERIFY(server->Started());
        QVERIFY(client.Connect(server->port));
        // The greeting is taken off the connection first, so that later replies match their
        // commands.
        QVERIFY(!client.Reply().empty());
        QVERIFY(client.Login("carol", "x"));
        FILE* f = fopen((server->root + "/notes.txt").toLocal8Bit().constData(), "wb");
        fputs("some notes\n", f);
        fclose(f);
    }

    // Qt Test calls this after every test function and data row, also after a failed one, so an
    // open popup or dialog does not block the next.
    void cleanup() { EndOperatorActions(server->frame); }

    // One choice must turn any "on" value into 0; flipping only the low bit of 5 would write 4.
    void aValueOfFiveShowsCheckedAndChoosingWritesZero() {
        QVERIFY(CheckedInMenu('l', ID_LOG_GETS));
        ChooseMenuItem(server->frame, 'l', 'g');
        QVERIFY(!CheckedInMenu('l', ID_LOG_GETS));
        QCOMPARE(server->ProfileString("logging", "gets"), std::string("0"));
    }

    // These switches are absent from the profile set up above and must start unchecked. popup and
    // item are the mnemonic letters typed.
    void switchesToggledTwice_data() {
        QTest::addColumn<char>("popup");
        QTest::addColumn<char>("item");
        QTest::addColumn<unsigned>("id");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::newRow("Logging On") << 'l' << 'o' << ID_LOGGING_ON << "logging" << "logging";
        QTest::newRow("Puts") << 'l' << 'p' << ID_LOG_PUTS << "logging" << "puts";
        QTest::newRow("Logins") << 'l' << 'l' << ID_LOG_LOGINS << "logging" << "logins";
        QTest::newRow("Anonymous") << 'l' << 'a' << ID_LOG_ANONYMOUS << "logging" << "anonymous";
        QTest::newRow("Greedy") << 'f' << 'r' << ID_GREEDY << "general" << "greedy";
    }

    void switchesToggledTwice() {
        QFETCH(char, popup);
        QFETCH(char, item);
        QFETCH(unsigned, id);
        QFETCH(QString, section);
        QFETCH(QString, key);
        std::string s = section.toStdString(), k = key.toStdString();
        QVERIFY(!CheckedInMenu(popup, id));
        ChooseMenuItem(server->frame, popup, item);
        QVERIFY(CheckedInMenu(popup, id));
        QCOMPARE(server->ProfileString(s.c_str(), k.c_str()), std::string("1"));
        ChooseMenuItem(server->frame, popup, item);
        QVERIFY(!CheckedInMenu(popup, id));
        QCOMPARE(server->ProfileString(s.c_str(), k.c_str()), std::string("0"));
        // rfind from position 0 tests for a prefix: the session must still answer 200 after the
        // toggles.
        QVERIFY(client.Command("NOOP").rfind("200", 0) == 0);
    }

    // Commands is on from the profile: its lines show the switch at work.
    void commandsSwitchGatesItsLinesAtOnce() {
        QVERIFY(CheckedInMenu('l', ID_LOG_COMMANDS));
        ChooseMenuItem(server->frame, 'l', 'c');
        QVERIFY(!CheckedInMenu('l', ID_LOG_COMMANDS));
        QCOMPARE(server->ProfileString("logging", "commands"), std::string("0"));
        QString first = server->root + "/first.ftp";
        // Earlier functions may have logged lines, so the test compares with a count taken now.
        int before = PwdLines(first);
        // Command waits for the reply, so the server has handled PWD before the log is read.
        client.Command("PWD");
        QCOMPARE(PwdLines(first), before);
        // Switching back on also serves the later functions, which count PWD lines.
        ChooseMenuItem(server->frame, 'l', 'c');
        QVERIFY(CheckedInMenu('l', ID_LOG_COMMANDS));
        QCOMPARE(server->ProfileString("logging", "commands"), std::string("1"));
        client.Command("PWD");
        QCOMPARE(PwdLines(first), before + 1);
    }

    void logfileThenCancelChangesNothing() {
        QStringList filters;
        QString initialName, title;
        // What the dialog shows is copied out and checked after it closes, since a QVERIFY failing
        // inside the lambda returns from the lambda alone.
        bool served = false;
        ChooseLogfile([&](QFileDialog* dialog) {
            QVERIFY(dialog);
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            initialName = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
            std::string data;
            // A whole transfer runs while the dialog is open, so the modal loop must not stop the
            // server.
            served = client.Fetch("notes.txt", &data) && data == "some notes\n";
            PressKey(dialog, Qt::Key_Escape);
        });
        QCOMPARE(title, QStringLiteral("Open"));
        QCOMPARE(filters, (QStringList{"FTP Log files (*.ftp)", "Text files (*.txt)", "All Files (*)"}));
        QCOMPARE(initialName, QStringLiteral("*.FTP"));
        QVERIFY(served);
        QCOMPARE(server->frame->windowTitle(), QStringLiteral("LODAN Windows Application - Lodan"));
        QCOMPARE(server->ProfileString("logging", "logfile"), std::string("first.ftp"));
        // One more line in first.ftp shows that Cancel left the old log open.
        int before = PwdLines(server->root + "/first.ftp");
        client.Command("PWD");
        QCOMPARE(PwdLines(server->root + "/first.ftp"), before + 1);
    }

    void logfileRefusesAMissingDirectory() {
        QString seenText;
        bool stillOpen = false;
        ChooseLogfile([&](QFileDialog* dialog) {
            QVERIFY(dialog);
            // Set up before Return is pressed, as the message box comes up over the file dialog
            // while that key is handled.
            WhenModal([&](QWidget*) { seenText = AnswerMessageBox().text; });
            TypeFileName(dialog, LogPath("missing/x.ftp"));
            WaitFor([&] { return !seenText.isEmpty(); });
            // Read before Escape, which closes the dialog.
            stillOpen = dialog->isVisible();
            PressKey(dialog, Qt::Key_Escape);
        });
        QVERIFY(seenText.contains("Path does not exist."));
        QVERIFY(stillOpen);
        QCOMPARE(server->ProfileString("logging", "logfile"), std::string("first.ftp"));
    }

    void logfileOpensTheChosenFileAndNamesIt() {
        QDir().mkpath(LogPath("logs"));
        QString chosen = LogPath("logs/SERVER.FTP");
        ChooseLogfile([&](QFileDialog* dialog) {
            QVERIFY(dialog);
            TypeFileName(dialog, chosen);
        });
        // The title takes the bare file name, while the profile keeps the full path.
        QCOMPARE(server->frame->windowTitle(), QStringLiteral("LODAN Windows Application - SERVER.FTP"));
        QCOMPARE(server->ProfileString("logging", "logfile"), chosen.toStdString());
        QString first = server->root + "/first.ftp";
        std::string old = ReadAll(first);
        int oldLines = PwdLines(first);
        client.Command("PWD");
        QCOMPARE(PwdLines(chosen), 1);
        QCOMPARE(ReadAll(first), old);
        // Choosing the first file again appends to what it holds.
        ChooseLogfile([&](QFileDialog* dialog) {
            QVERIFY(dialog);
            TypeFileName(dialog, first);
        });
        QCOMPARE(server->frame->windowTitle(), QStringLiteral("LODAN Windows Application - first.ftp"));
        client.Command("PWD");
        std::string log = ReadAll(first);
        // The old content must still be the start of the file; a truncating open would fail here.
        QCOMPARE(log.substr(0, old.size()), old);
        QCOMPARE(PwdLines(first), oldLines + 1);
    }

    // The chosen name is opened by the rule of every log open: a symbolic
    // link there is refused (nothing is written through it) and the server
    // goes on without a log, as after any file that cannot be opened.
    void logfileRefusesASymbolicLink() {
        QDir().mkpath(LogPath("links"));
        QString target = LogPath("links/target.txt");
        FILE* f = fopen(target.toLocal8Bit().constData(), "wb");
        fputs("untouched\n", f);
        fclose(f);
        QString link = LogPath("links/LINK.FTP");
        QVERIFY(symlink(target.toLocal8Bit().constData(), link.toLocal8Bit().constData()) == 0);
        ChooseLogfile([&](QFileDialog* dialog) {
            QVERIFY(dialog);
            TypeFileName(dialog, link);
        });
        // The profile keeps the chosen name even though the open was refused.
        QCOMPARE(server->ProfileString("logging", "logfile"), link.toStdString());
        QVERIFY(server->app->view->LogFileName() == nullptr);
        client.Command("PWD");
        QCOMPARE(ReadAll(target), std::string("untouched\n"));
        // The link must also not have been replaced by a regular file.
        QVERIFY(QFileInfo(link).isSymLink());
    }
};

// Supplies main with a QApplication, which the widgets need.
QTEST_MAIN(LoggingTest)
#include "logging_test.moc"
