// The main window as the operator meets it: caption, status bar, menu, keys,
// About box, help, Exit; a client is served meanwhile.
#include <QLabel>
#include <QMenuBar>
#include <QTimer>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>

#include "tests/ui/fixture.h"
#include "ui/afx/dialog.h"
#include "ui/help_window.h"
#include "ui/mainframe.h"
#include "ui/resource.h"

// Drives one live server window with synthetic keys and menu choices and checks what the operator
// would see in captions, panes, check marks and dialogs. The window is created once, before the
// first test, and shared by the slots, so a slot that changes something visible has to put it
// back. Qt Test runs the slots in the order they are declared, and the last one ends the program,
// so new tests belong above it.
class ShellTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ServerWindow> server;

    void WriteFile(const char* name, const std::string& content) {
        FILE* f = fopen((server->root + "/" + name).toLocal8Bit().constData(), "wb");
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
    }

private slots:
    void initTestCase() {
        // The log is named start.ftp so that a caption taken from it would differ from the
        // expected one.
        server = std::make_unique<ServerWindow>(Profile{
            {"secure", {{"secure", "0"}}},
            {"logging", {{"logfile", "start.ftp"}}}});
        QVERIFY(server->Started());
        WriteFile("hello.txt", "hello from the server\n");
    }

    // Qt Test calls this after a failed test too, where QVERIFY returned early and may have left a
    // menu open.
    void cleanup() { EndOperatorActions(server->frame); }

    void captionKeepsDocumentNameAfterStartupLog() {
        QCOMPARE(server->frame->windowTitle(), QStringLiteral("LODAN Windows Application - Lodan"));
    }

    void messagePaneShowsPromptOfHighlightedItem() {
        CMainFrame* f = server->frame;
        QCOMPARE(f->PaneText(0), QStringLiteral("For Help, press F1"));
        QTest::keyClick(f, Qt::Key_L, Qt::AltModifier);
        QVERIFY(WaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
        QWidget* popup = QApplication::activePopupWidget();
        const char* prompts[] = {"Turns logging on or off", "Selects file where logging information is stored.",
                                 "Logs all RETR commands - files retrieved from this host."};
        // Opened from the keyboard, the menu highlights its first item.
        for (const char* prompt : prompts) {
            // Compares pointers, not text: the first round sends no key and the other two send one
            // Down each, so three prompts take two keystrokes.
            if (prompt != prompts[0]) QTest::keyClick(popup, Qt::Key_Down);
            QVERIFY(WaitFor([&] { return f->PaneText(0) == QString::fromUtf8(prompt); }));
        }
        // The menu bar can keep a title highlighted after its popup closes, so it gets an Escape
        // of its own before the idle prompt is awaited.
        QTest::keyClick(popup, Qt::Key_Escape);
        QTest::keyClick(f->menuBar(), Qt::Key_Escape);
        QVERIFY(WaitFor([&] { return f->PaneText(0) == QStringLiteral("For Help, press F1"); }));
        // The indicator panes exist and read CAP, NUM, SCRL only while their key is locked.
        const QString indicators[] = {"CAP", "NUM", "SCRL"};
        // Pane 0 holds the message, so pane 1 pairs with indicators[0]. Empty is accepted too, as
        // the lock keys may be in either state on the machine running the test.
        for (int pane = 1; pane <= 3; ++pane)
            QVERIFY(f->PaneText(pane).isEmpty() || f->PaneText(pane) == indicators[pane - 1]);
    }

    void copyIsGreyedAndItsKeysDoNothing() {
        CMainFrame* f = server->frame;
        QTest::keyClick(f, Qt::Key_E, Qt::AltModifier);
        QVERIFY(WaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
        QAction* copy = f->MenuItem(ID_EDIT_COPY);
        QVERIFY(copy);
        QCOMPARE(copy->text(), QStringLiteral("&Copy\tCtrl+C"));
        QVERIFY(!copy->isEnabled());
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        QTest::keyClick(f->menuBar(), Qt::Key_Escape);
        QVERIFY(WaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
        QTest::keyClick(f, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(f, Qt::Key_Insert, Qt::ControlModifier);
        // Nothing is expected to happen, so there is no condition to wait for; the pause lets a
        // wrongly triggered action show itself first.
        QTest::qWait(50);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(!HelpWindow() || !HelpWindow()->isVisible());
        QVERIFY(!copy->isEnabled());
    }

    void statusBarItemTogglesBarAndCheckMark() {
        CMainFrame* f = server->frame;
        QAction* item = f->MenuItem(ID_VIEW_STATUS_BAR);
        f->UpdateMenuItems();
        QVERIFY(item->isChecked());
        ChooseMenuItem(f, 'v', 's');
        QVERIFY(WaitFor([&] { return f->statusBar()->isHidden(); }));
        f->UpdateMenuItems();
        QVERIFY(!item->isChecked());
        // Choosing the item again brings the bar back for the tests that follow.
        ChooseMenuItem(f, 'v', 's');
        QVERIFY(WaitFor([&] { return f->statusBar()->isVisible(); }));
        f->UpdateMenuItems();
        QVERIFY(item->isChecked());
    }

    void aboutBoxWhileClientFetches() {
        FtpClient client;
        QVERIFY(client.Connect(server->port));
        QCOMPARE(client.Reply(), std::string("220 Service ready for new user"));
        QString caption, version, platform;
        bool iconShown = false, fetched = false;
        std::string data;
        // Set up before the menu choice, because the box is modal. The lambda only gathers values:
        // a failing QVERIFY inside it would leave just the lambda, before the Escape that closes
        // the box. Without a box the strings stay empty and the comparisons below fail.
        WhenModal([&](QWidget* box) {
            if (!box) return;
            caption = box->windowTitle();
            QStringList texts;
            for (QLabel* label : box->findChildren<QLabel*>()) {
                if (!label->pixmap().isNull()) iconShown = true;
                texts << label->text();
            }
            // value(0) gives an empty string when no label matches.
            version = texts.filter("Version").value(0);
            platform = texts.filter("Winsock").value(0);
            // Runs while the box is open, so it succeeds only if the server keeps working under a
            // modal dialog.
            fetched = client.Login("bob", "secret") && client.Fetch("hello.txt", &data);
            PressKey(box, Qt::Key_Escape);
        });
        ChooseMenuItem(server->frame, 'h', 'a');
        QCOMPARE(caption, QStringLiteral("About LODAN"));
        QCOMPARE(version, QStringLiteral("LODAN Application Version 1.8b"));
        QCOMPARE(platform, QStringLiteral("Winsock FTP Daemon for MS Windows 3.1 & NT."));
        QVERIFY(iconShown);
        QVERIFY(fetched);
        QCOMPARE(data, std::string("hello from the server\n"));
        QVERIFY(!QApplication::activeModalWidget());
    }

    void helpOpensAtTheTopicOfEachCommand() {
        // The topic is the part of the page's URL after the #; a missing or hidden help window
        // gives an empty string, which matches no topic.
        auto topic = [] {
            auto* browser = HelpWindow() ? HelpWindow()->findChild<QTextBrowser*>() : nullptr;
            return browser && HelpWindow()->isVisible() ? browser->source().fragment() : QString();
        };
        QTest::keyClick(server->frame, Qt::Key_F1);
        QVERIFY(WaitFor([&] { return topic() == QStringLiteral("main"); }));
        QVERIFY(HelpWindow()->findChild<QTextBrowser*>()->toPlainText().contains("For Help, press F1"));
        ChooseMenuItem(server->frame, 'h', 'i');
        QVERIFY(WaitFor([&] { return topic() == QStringLiteral("index"); }));
        ChooseMenuItem(server->frame, 'h', 'u');
        QVERIFY(WaitFor([&] { return topic() == QStringLiteral("using"); }));
        HelpWindow()->close();
    }

    // Last: ends the program.
    void exitEndsTheProgramWithoutAQuestion() {
        FtpClient client;
        QVERIFY(client.Connect(server->port));
        QVERIFY(!client.Reply().empty());
        QVERIFY(client.Login("bob", "secret"));
        bool asked = false;
        QTimer watch;
        // A question would block the exit, so it is noted and closed; the test then fails on asked
        // instead of hanging.
        connect(&watch, &QTimer::timeout, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                asked = true;
                modal->close();
            }
        });
        watch.start(20);
        // Queued so that Exit is chosen once the event loop runs; quitting before that would have
        // no effect.
        QTimer::singleShot(0, [this] { ChooseMenuItem(server->frame, 'f', 'x'); });
        QCOMPARE(server->RunUntilExit(), 0);
        QVERIFY(!asked);
        QVERIFY(!server->frame->isVisible());
    }
};

QTEST_MAIN(ShellTest)
#include "shell_test.moc"
