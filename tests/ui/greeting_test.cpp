// File > Greeting: the division of the text into lines, and the dialog's
// round trip with clients connecting meanwhile.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "server/greeting.h"
#include "tests/ui/fixture.h"
#include "ui/afx/dialog.h"
#include "ui/greeting_text.h"
#include "ui/mainframe.h"
#include "ui/resource.h"

namespace {

// What a newly connected client receives before it sends anything.
std::string GreetingOf(int port) {
    // The placeholder text makes a failed connection show up in a comparison, apart from the empty
    // string of a reply that never came.
    FtpClient client;
    return client.Connect(port) ? client.Reply() : std::string("<no connection>");
}

} // namespace

// The tests share one server and run in the order of declaration. The greeting set by one stays
// for the next, so the round trip, which expects no greeting at first, has to come before the test
// that leaves ten lines behind.
class GreetingTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ServerWindow> server;

    // Runs File > Greeting with action inside the dialog.
    void Greeting(const std::function<void(QWidget*, QPlainTextEdit*)>& action) {
        // Set up before the menu is used, because choosing the item does not return until the
        // dialog has closed. That also keeps the captured references valid while the action runs.
        // A QVERIFY in here leaves only this lambda, not the test.
        WhenModal([&](QWidget* dialog) {
            QVERIFY(dialog);
            auto* edit = Control<QPlainTextEdit>(dialog, IDC_GREETING_TEXT);
            QVERIFY(edit);
            action(dialog, edit);
        });
        ChooseMenuItem(server->frame, 'f', 'g');
        // The action must have closed the dialog, by OK, Cancel or Escape.
        QVERIFY(!QApplication::activeModalWidget());
    }

private slots:
    void initTestCase() {
        server = std::make_unique<ServerWindow>(Profile{{"secure", {{"secure", "0"}}}});
        QVERIFY(server->Started());
        FILE* f = fopen((server->root + "/data.bin").toLocal8Bit().constData(), "wb");
        // 40000 bytes are more than the 16384 Fetch takes in one read, so the transfer needs at
        // least three.
        for (int i = 0; i < 40000; ++i) fputc(i * 7 % 251, f);
        fclose(f);
    }

    void cleanup() { EndOperatorActions(server->frame); }

    void textDividesIntoLines_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<bool>("cut");
        QByteArray eleven, ten;
        QStringList tenLines;
        for (int i = 0; i < 11; ++i) eleven += "line " + QByteArray::number(i) + "\r\n";
        for (int i = 0; i < 10; ++i) {
            ten += "line " + QByteArray::number(i) + "\r\n";
            tenLines << "line " + QString::number(i);
        }
        QByteArray accents;
        for (int i = 0; i < 100; ++i) accents += "\xc3\xa9";   // 200 bytes, 100 characters
        QTest::newRow("empty") << QByteArray() << QStringList{} << false << false;
        QTest::newRow("CR LF") << QByteArray("a\r\nb") << QStringList{"a", "b"} << false << false;
        QTest::newRow("lone LF") << QByteArray("a\nb") << QStringList{"a", "b"} << false << false;
        // A break at the end closes the last line and does not start an empty one.
        QTest::newRow("trailing break") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"} << false << false;
        QTest::newRow("inner empty line") << QByteArray("a\r\n\r\nb") << QStringList{"a", "", "b"} << false << false;
        // Here the break closes an empty first line, so the count is one, not zero.
        QTest::newRow("only a break") << QByteArray("\r\n") << QStringList{""} << false << false;
        // Ten lines with a final break still fit: no eleventh line begins, so nothing is dropped.
        QTest::newRow("ten and a break") << ten << tenLines << false << false;
        QTest::newRow("eleven") << eleven << tenLines << true << false;
        QTest::newRow("196 characters") << QByteArray(196, 'x') << QStringList{QString(195, 'x')} << false << true;
        QTest::newRow("195 characters") << QByteArray(195, 'x') << QStringList{QString(195, 'x')} << false << false;
        // The limit is 195 bytes, and each character here takes two. Byte 195 would be the first
        // half of the 98th character, so the cut falls back to 194 bytes, which are 97 characters.
        QTest::newRow("cut between characters") << accents << QStringList{QString(97, QChar(0xe9))} << false << true;
    }

    void textDividesIntoLines() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, lines);
        QFETCH(bool, dropped);
        QFETCH(bool, cut);
        GreetingLines out{};
        GreetingFit fit = SplitGreeting(text.toStdString(), &out);
        QStringList got;
        for (int i = 0; i < fit.count; ++i) got << QString::fromUtf8(out[i]);
        QCOMPARE(got, lines);
        QCOMPARE(fit.dropped, dropped);
        QCOMPARE(fit.cut, cut);
        // With no place for the lines the call only counts, and must count the same.
        QCOMPARE(SplitGreeting(text.toStdString(), nullptr).count, fit.count);
    }

    void roundTripWithClientsMeanwhile() {
        QCOMPARE(GreetingOf(server->port), std::string("220 Service ready for new user"));
        QString shownAtFirst;
        std::string greetedWhileOpen, fetched, loginWhileOpen;
        bool fetchedOk = false;
        Greeting([&](QWidget* dialog, QPlainTextEdit* edit) {
            shownAtFirst = edit->toPlainText();
            edit->setFocus();
            QTest::keyClicks(edit, "Welcome to LODAN");
            PressKey(edit, Qt::Key_Return);   // a new line, not the OK button
            QTest::keyClicks(edit, "Be nice");
            // The typed text must not reach clients before OK, so this one still gets the bare
            // reply.
            greetedWhileOpen = GreetingOf(server->port);
            FtpClient client;
            // A whole session, login and transfer included, runs while the dialog is up; its
            // outcome is checked after the dialog has closed.
            if (client.Connect(server->port) && !client.Reply().empty() && client.Login("dave", "x"))
                fetchedOk = client.Fetch("data.bin", &fetched);
            QVERIFY(dialog->isVisible());
            Click(Control<QPushButton>(dialog, IDOK));
        });
        QCOMPARE(shownAtFirst, QString());
        QCOMPARE(greetedWhileOpen, std::string("220 Service ready for new user"));
        QVERIFY(fetchedOk);
        QCOMPARE(fetched.size(), size_t(40000));
        // The greeting lines carry "220-" and the standing line comes last with "220 ", which is
        // where Reply stops.
        QCOMPARE(GreetingOf(server->port),
                 std::string("220-Welcome to LODAN\n220-Be nice\n220 Service ready for new user"));

        QString shownAgain;
        Greeting([&](QWidget* dialog, QPlainTextEdit* edit) {
            shownAgain = edit->toPlainText();
            edit->setFocus();
            QTest::keyClicks(edit, " - edited");
            // Cancel must discard the edit; the stored lines are compared below.
            Click(Control<QPushButton>(dialog, IDCANCEL));
        });
        // The edit control separates lines with a lone LF, while JoinGreeting puts CR LF between
        // them.
        QCOMPARE(shownAgain, QStringLiteral("Welcome to LODAN\nBe nice"));
        QCOMPARE(greetingCount, int16_t(2));
        QCOMPARE(JoinGreeting(greetingLines, greetingCount), std::string("Welcome to LODAN\r\nBe nice"));

        Greeting([&](QWidget* dialog, QPlainTextEdit*) { PressKey(dialog, Qt::Key_Escape); });
        QCOMPARE(greetingCount, int16_t(2));
    }

    void operatorIsToldWhenLinesWillBeDroppedOrCut() {
        QString noteForEleven, noteForLong, noteForShort;
        Greeting([&](QWidget* dialog, QPlainTextEdit* edit) {
            auto* note = dialog->findChild<QLabel*>("note");
            QVERIFY(note);
            // Eleven lines, one over the limit. The note is read straight after the change, so it
            // has to follow the text without the event loop turning.
            edit->setPlainText(QString("x\n").repeated(11));
            noteForEleven = note->text();
            edit->setPlainText(QString(200, 'y'));
            noteForLong = note->text();
            // Exactly ten lines within the length: the note from the text before has to disappear.
            edit->setPlainText(QString("short\n").repeated(10));
            noteForShort = note->text();
            // Twelve short lines and a long thirteenth. OK still accepts the text, and the first
            // ten lines are kept.
            edit->setPlainText(QString("x\n").repeated(12) + QString(200, 'z'));
            Click(Control<QPushButton>(dialog, IDOK));
        });
        QVERIFY(noteForEleven.contains("first 10 lines"));
        QVERIFY(noteForLong.contains("195"));
        QCOMPARE(noteForShort, QString());
        QCOMPARE(greetingCount, int16_t(10));
        // Two lines of "220-x" with their breaks make the 12 characters compared.
        QCOMPARE(GreetingOf(server->port).substr(0, 12), std::string("220-x\n220-x\n"));
    }
};

QTEST_MAIN(GreetingTest)
#include "greeting_test.moc"
