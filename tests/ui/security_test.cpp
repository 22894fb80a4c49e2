// File > Security: the dialog driven from the keyboard and the mouse, the
// profile it writes, and logins served while it is open.
#include <crypt.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "platform/profile.h"
#include "server/lodan_view.h"
#include "tests/ui/fixture.h"
#include "ui/afx/combo.h"
#include "ui/mainframe.h"
#include "ui/resource.h"
#include "users/crypt.h"
#include "users/users.h"

namespace {

// The dialog's controls, found by their numbers.
struct Dlg {
    // The widgets belong to the dialog and are never deleted here. The tests use a Dlg only inside
    // the action that Security runs, while the dialog is open.
    QWidget* w = nullptr;
    CComboBox* user = nullptr;
    QLineEdit *password = nullptr, *verify = nullptr, *home = nullptr;
    QPushButton *close = nullptr, *addAlter = nullptr, *remove = nullptr;
    QCheckBox *secure = nullptr, *anonymous = nullptr, *restrict = nullptr;

    explicit Dlg(QWidget* dialog) : w(dialog) {
        user = Control<CComboBox>(w, IDC_USERNAME);
        password = Control<QLineEdit>(w, IDC_PASSWORD);
        verify = Control<QLineEdit>(w, IDC_VERIFY);
        home = Control<QLineEdit>(w, IDC_HOME);
        close = Control<QPushButton>(w, IDC_CLOSE);
        addAlter = Control<QPushButton>(w, IDC_ADDALTER);
        remove = Control<QPushButton>(w, IDC_DELETE);
        secure = Control<QCheckBox>(w, IDC_SECURE);
        anonymous = Control<QCheckBox>(w, IDC_ALLOW_ANON);
        restrict = Control<QCheckBox>(w, IDC_RESTRICT);
    }
    // Tells whether every control was found under its number and type. It does not look at the
    // dialog pointer itself, which Security checks beside it.
    bool Complete() const {
        return user && password && verify && home && close && addAlter && remove && secure && anonymous && restrict;
    }
    // The names in the order the list shows them, so a comparison with the result checks the order
    // as well as the contents.
    QStringList List() const {
        QStringList names;
        for (int i = 0; i < user->count(); ++i) names << user->itemText(i);
        return names;
    }
    // Types into the user-name box and leaves it with Tab.
    void EnterUser(const QString& name) const {
        // Typing alone is not enough: the tests rely on the focus leaving the box, which makes the
        // dialog load that user's home and restriction and clear the password.
        TypeInto(user, name);
        PressKey(user, Qt::Key_Tab);
    }
    void DropDownAndEscape() const {
        user->setFocus();
        PressKey(user, Qt::Key_F4);
        WaitFor([this] { return user->view()->isVisible(); });
        bool closedUp = false;
        // Connected before Escape is pressed so that the signal cannot be missed. The lambda
        // writes to a local variable, so the connection is cut again before the function returns.
        // Waiting for the signal matters because closing the list also changes the dialog, as the
        // drop-down row of switchesAfterTheDialog shows.
        QMetaObject::Connection c = QObject::connect(user, &CComboBox::closeUp, [&] { closedUp = true; });
        PressKey(user->view(), Qt::Key_Escape);
        WaitFor([&] { return closedUp; });
        QObject::disconnect(c);
    }
};

// Reads from the profile file, not from the dialog. An absent entry comes back as "<missing>",
// which keeps it apart from an entry that is present but empty.
std::string Entry(const char* section, const char* key) {
    char value[300];
    GetPrivateProfileString(section, key, "<missing>", value, sizeof value, ProfileFileName());
    return value;
}

// True only for a traditional crypt entry: 2 characters of salt and 11 of hash make 13. The stored
// entry is passed as the salt, so the same password gives the same 13 characters. An absent entry
// fails on length, as "<missing>" has 9.
bool HashMatches(const char* user, const char* password) {
    std::string hash = Entry("passwd", user);
    return hash.size() == 13 && lodan::crypt(password, hash.c_str()) == hash;
}

void Write(const char* section, const char* key, const char* value) {
    WritePrivateProfileString(section, key, value, ProfileFileName());
}

// The whole profile as bytes, so that comparing two readings shows a change in any section. It is
// empty when the file cannot be opened.
QByteArray ProfileText() {
    QFile file(ProfileFileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A path as an operator might type it: backslashes and no leading slash.
QString TypedForm(QString path) { return path.mid(1).replace('/', '\\'); }

} // namespace

// Drives the dialog against one server window that all cases share. initTestCase starts it and
// makes the directories used as homes; init then puts the profile and the running switches back to
// a known state before each case. A case opens the dialog through Security, acts as the operator
// would, ends the dialog, and then usually reads the profile with Entry or HashMatches.
class SecurityTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ServerWindow> server;
    QString root;   // the server's working directory, canonical

    // Runs File > Security with action inside the dialog.
    void Security(const std::function<void(const Dlg&)>& action) {
        // Set before the menu item is chosen, since that call returns only after the dialog has
        // ended. For the same reason the action has to end the dialog itself, with Escape, Enter
        // or Close. A QVERIFY in this lambda leaves only the lambda, not the test.
        WhenModal([&](QWidget* dialog) {
            Dlg d(dialog);
            QVERIFY(d.w && d.Complete());
            action(d);
        });
        ChooseMenuItem(server->frame, 'f', 's');
        // Checks that the action really ended the dialog and left no box open, so the next case
        // does not start under a modal window.
        QVERIFY(!QApplication::activeModalWidget());
    }

private slots:
    void initTestCase() {
        server = std::make_unique<ServerWindow>();
        QVERIFY(server->Started());
        QFile data(server->root + "/pub.txt");
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.write("public data\n");
        // The tests compare stored homes with paths built on this one, so symbolic links in the
        // path of the temporary directory are resolved first.
        root = QFileInfo(server->root).canonicalFilePath();
        // A home has to exist before Add/Alter accepts it. The pair ftp/pub and ftp/Pub differs
        // only in case, so a home stored with changed case would name the wrong one of two real
        // directories.
        for (const char* dir : {"ftp/pub", "ftp/Pub", "Srv/FTP", "frank"}) QVERIFY(QDir(root).mkpath(dir));
    }

    // Every case starts from bob alone, security on, anonymous refused.
    void init() {
        // A null key with a null value removes the whole section, so nothing an earlier case
        // stored is left. That includes the [secure] section, which the dialog writes when it
        // ends.
        for (const char* section : {"passwd", "homes", "restricted", "secure"}) Write(section, nullptr, nullptr);
        Write("passwd", "bob", lodan::crypt("bobpw", "ab"));
        Write("homes", "bob", "/srv/bob");
        Write("restricted", "bob", "1");
        // carl gets a password but no home and no restriction entry. Later cases use this to show
        // that a refused action did not create them.
        Write("passwd", "carl", lodan::crypt("carlpw", "cd"));
        // The running switches are variables apart from the profile. Rewriting the file does not
        // reset them, so each case sets them here as well.
        securityEnabled = 1;
        anonymousAllowed = 0;
    }

    void cleanup() { EndOperatorActions(server->frame); }

    void opensEmptyWithTheRunningSwitches() {
        // The profile has no [secure] section at this point, so a checked box can only come from
        // the running value.
        anonymousAllowed = 1;
        Security([](const Dlg& d) {
            QCOMPARE(d.w->windowTitle(), QStringLiteral("Security Settings"));
            QCOMPARE(d.user->currentText(), QString());
            QCOMPARE(d.password->text(), QString());
            QCOMPARE(d.verify->text(), QString());
            QCOMPARE(d.home->text(), QStringLiteral("/"));
            QVERIFY(!d.restrict->isChecked());
            QVERIFY(d.secure->isChecked());
            QVERIFY(d.anonymous->isChecked());
            // The list is empty although the profile holds bob and carl. Names come in when the
            // list is dropped down or when one is entered.
            QCOMPARE(d.List(), QStringList());
            QVERIFY(d.user->hasFocus());
            QVERIFY(d.password->echoMode() == QLineEdit::Password);
            PressKey(d.w, Qt::Key_Escape);
        });
    }

    // Ten controls take the focus, and the loop records eleven, so the last entry must be 101
    // again. This proves that Tab wraps round to the user name. The object names are the control
    // numbers as text.
    void tabOrderFollowsTheTemplate() {
        QStringList order;
        Security([&](const Dlg& d) {
            for (int i = 0; i < 11; ++i) {
                QWidget* focused = QApplication::focusWidget();
                order << (focused ? focused->objectName() : QStringLiteral("?"));
                PressKey(focused ? focused : d.w, Qt::Key_Tab);
            }
            PressKey(d.w, Qt::Key_Escape);
        });
        QCOMPARE(order, (QStringList{"101", "103", "104", "107", "109", "110", "111", "112", "106", "108", "101"}));
    }

    // The fields each operator action leaves, and the profile after them.
    void typingANameAndTabLoadsItsEntries() {
        Security([](const Dlg& d) {
            // Put there to be lost: loading bob must clear a password typed before the name, or it
            // could be stored for the wrong user.
            TypeInto(d.password, "half typed");
            d.EnterUser("bob");
            QCOMPARE(d.home->text(), QStringLiteral("/srv/bob"));
            QVERIFY(d.restrict->isChecked());
            QCOMPARE(d.password->text(), QString());
            QVERIFY(d.password->hasFocus());
            d.EnterUser("newcomer");
            QCOMPARE(d.home->text(), QStringLiteral("/"));
            QVERIFY(!d.restrict->isChecked());
            // Entering a name adds it to the list even when the profile does not know it. The
            // checks after the dialog show that this alone stores nothing.
            QCOMPARE(d.List(), (QStringList{"bob", "newcomer"}));
            PressKey(d.w, Qt::Key_Escape);
        });
        QCOMPARE(Entry("homes", "newcomer"), std::string("<missing>"));
        QCOMPARE(Entry("passwd", "newcomer"), std::string("<missing>"));
    }

    void ftpBecomesAnonymous_data() {
        QTest::addColumn<QString>("restrictedEntry");
        QTest::addColumn<bool>("checked");
        // With no entry, anonymous counts as restricted, while an ordinary new name such as
        // newcomer counts as unrestricted. An explicit 0 turns the restriction off for anonymous
        // too.
        QTest::newRow("no entry") << QString() << true;
        QTest::newRow("entry 0") << "0" << false;
    }

    void ftpBecomesAnonymous() {
        QFETCH(QString, restrictedEntry);
        QFETCH(bool, checked);
        if (!restrictedEntry.isEmpty()) Write("restricted", "anonymous", restrictedEntry.toLatin1().constData());
        Security([&](const Dlg& d) {
            d.EnterUser("ftp");
            QCOMPARE(d.user->currentText(), QStringLiteral("anonymous"));
            QCOMPARE(d.restrict->isChecked(), checked);
            d.EnterUser("FTP");   // capitals: an ordinary name
            QCOMPARE(d.user->currentText(), QStringLiteral("FTP"));
            QVERIFY(!d.restrict->isChecked());
            PressKey(d.w, Qt::Key_Escape);
        });
    }

    // Under the server's directory; "\\" typed means the backslash form.
    void homeIsNormalisedBeforeAddAlterIsHandled_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("absolute") << "/ftp/pub" << "/ftp/pub";
        QTest::newRow("backslashes, relative") << "\\ftp\\Pub" << "/ftp/Pub";
        QTest::newRow("case kept") << "/Srv/FTP" << "/Srv/FTP";
        QTest::newRow("trailing slash, dot-dot") << "/ftp/pub/../Pub/" << "/ftp/Pub";
    }

    void homeIsNormalisedBeforeAddAlterIsHandled() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        // With a root of /tmp/t, the row \ftp\Pub is typed as tmp\t\ftp\Pub and must be stored as
        // /tmp/t/ftp/Pub. The other rows are simply appended to the root.
        typed = typed.startsWith('\\') ? TypedForm(root) + typed : root + typed;
        stored = root + stored;
        QString shown;
        Security([&](const Dlg& d) {
            d.EnterUser("bob");
            TypeInto(d.home, typed);
            Click(d.addAlter);
            // Read before Escape, while the field still exists: the normalised path has to appear
            // in the dialog as well as in the profile.
            shown = d.home->text();
            PressKey(d.w, Qt::Key_Escape);
        });
        QCOMPARE(shown, stored);
        QCOMPARE(Entry("homes", "bob"), stored.toStdString());
        // The password fields were left empty, so changing the home must not touch bob's hash.
        QVERIFY(HashMatches("bob", "bobpw"));
    }

    void addAlterWithEmptyPasswords() {
        Security([&](const Dlg& d) {
            d.EnterUser("bob");
            d.restrict->click();   // clear it
            Click(d.addAlter);
            d.EnterUser("ftp");
            TypeInto(d.home, root);   // a new user needs a home
            Click(d.addAlter);
            PressKey(d.w, Qt::Key_Escape);
        });
        QVERIFY(HashMatches("bob", "bobpw"));   // the password is kept
        QCOMPARE(Entry("homes", "bob"), std::string("/srv/bob"));   // and the untouched home
        QCOMPARE(Entry("restricted", "bob"), std::string("0"));
        QVERIFY(HashMatches("anonymous", ""));  // the empty password's hash, so it is listed
        QCOMPARE(Entry("restricted", "anonymous"), std::string("1"));
        QStringList listed;
        // A second run of the dialog, so the names must come from the profile and not from what
        // was typed in the first. anonymous was stored last but is listed first, so the list does
        // not follow the order of storing.
        Security([&](const Dlg& d) {
            d.DropDownAndEscape();
            listed = d.List();
            PressKey(d.w, Qt::Key_Escape);
        });
        QCOMPARE(listed, (QStringList{"anonymous", "bob", "carl"}));
    }

    // Add/Alter stores through the one store routine, so [secure] hash applies.
    void addAlterWritesTheConfiguredScheme_data() {
        QTest::addColumn<QString>("hash");
        QTest::addColumn<QString>("scheme");
        // With no hash entry the scheme is the traditional one, which is also what the other cases
        // get, as init removes the [secure] section.
        QTest::newRow("absent") << QString() << "des";
        QTest::newRow("yescrypt") << "yescrypt" << "yescrypt";
    }

    void addAlterWritesTheConfiguredScheme() {
        QFETCH(QString, hash);
        QFETCH(QString, scheme);
        if (!hash.isEmpty()) Write("secure", "hash", hash.toLatin1().constData());
        const QString password(20, 'w');   // the longest the box takes
        Security([&](const Dlg& d) {
            d.EnterUser("carl");
            TypeInto(d.password, password);
            TypeInto(d.verify, password);
            Click(d.addAlter);
            PressKey(d.w, Qt::Key_Escape);
        });
        std::string entry = Entry("passwd", "carl");
        QCOMPARE(QString(EntryHashScheme(entry.c_str())), scheme);
        if (scheme == "des") {
            // The stored password is twenty times w, yet eight are enough to match, because
            // traditional crypt ignores everything after the eighth character.
            QVERIFY(HashMatches("carl", "wwwwwwww"));   // 8 characters count
            return;
        }
        QVERIFY(entry.rfind("$y$", 0) == 0);
        crypt_data data{};
        // The stored entry holds its own scheme and salt, so passing it as the setting must give
        // the same entry again for the same password. crypt_rn can return null, which the next
        // line turns into an empty string.
        const char* again = crypt_rn(password.toLatin1().constData(), entry.c_str(), &data, sizeof data);
        QCOMPARE(std::string(again ? again : ""), entry);
        // One character fewer must give another hash. With the traditional scheme 19 and 20 times
        // w would be equal. The result lies in data and overwrites the earlier one, which has been
        // compared by now.
        again = crypt_rn(QString(19, 'w').toLatin1().constData(), entry.c_str(), &data, sizeof data);
        QVERIFY(again && entry != again);   // every character counts
    }

    // The six readings in order: both fields empty, true; abc against nothing, false; abc twice,
    // true; abc against abcd, false; ABCD against abcd, false, as case counts; abcd twice, true.
    // TypeInto replaces the text of a field, while keyClicks adds to it.
    void addAlterIsGreyedWhileTheFieldsDiffer() {
        QList<bool> enabled;
        Security([&](const Dlg& d) {
            enabled << d.addAlter->isEnabled();
            TypeInto(d.password, "abc");
            enabled << d.addAlter->isEnabled();
            TypeInto(d.verify, "abc");
            enabled << d.addAlter->isEnabled();
            QTest::keyClicks(d.verify, "d");
            enabled << d.addAlter->isEnabled();
            TypeInto(d.password, "ABCD");
            enabled << d.addAlter->isEnabled();
            TypeInto(d.password, "abcd");
            enabled << d.addAlter->isEnabled();
            PressKey(d.w, Qt::Key_Escape);
        });
        QCOMPARE(enabled, (QList<bool>{true, false, true, false, false, true}));
    }

    void aPasswordOf21CharactersIsRefusedWhenTaken() {
        BoxSeen box;
        bool focusOnPassword = false;
        Security([&](const Dlg& d) {
            d.EnterUser("carl");
            TypeInto(d.password, QString(21, 'p'));
            // The two fields differ, so Add/Alter is greyed and cannot trigger the check. Leaving
            // the home field is what makes the dialog take the values here.
            TypeInto(d.verify, QString(20, 'p'));
            // Set only now, with the dialog already open, so it answers the next modal window,
            // which is the warning box.
            WhenModal([&](QWidget*) { box = AnswerMessageBox(); });
            TypeInto(d.home, "/carl");
            PressKey(d.home, Qt::Key_Tab);   // leaving the home field takes the values
            WaitFor([&] { return !box.text.isEmpty(); });
            // Asks the dialog for its own focus widget, which does not depend on which window is
            // active just after the box has closed.
            focusOnPassword = d.w->focusWidget() == d.password;
            PressKey(d.w, Qt::Key_Escape);
        });
        QCOMPARE(box.text, QStringLiteral("Please enter no more than 20 characters."));
        QCOMPARE(box.icon, int(QMessageBox::Warning));
        QVERIFY(focusOnPassword);
        QCOMPARE(Entry("homes", "carl"), std::string("<missing>"));
    }

    // After the limit box, Add/Alter and Delete write nothing.
    void refusedTakeWritesNothing() {
        Security([&](const Dlg& d) {
            d.EnterUser("dora");
            TypeInto(d.password, QString(21, 'p'));
            // Both fields hold the same 21 characters, so Add/Alter is enabled and the click
            // reaches the length check.
            TypeInto(d.verify, QString(21, 'p'));
            for (QPushButton* button : {d.addAlter, d.remove}) {
                BoxSeen box;
                // One handler answers one box, so it is set again for each button. The fresh
                // BoxSeen makes the wait below depend on this button's box and not on the one
                // before.
                WhenModal([&](QWidget*) { box = AnswerMessageBox(); });
                Click(button);
                WaitFor([&] { return !box.text.isEmpty(); });
                QCOMPARE(box.text, QStringLiteral("Please enter no more than 20 characters."));
            }
            PressKey(d.w, Qt::Key_Escape);
        });
        for (const char* section : {"passwd", "homes", "restricted"})
            QCOMPARE(Entry(section, "dora"), std::string("<missing>"));
        QVERIFY(HashMatches("carl", "carlpw"));
    }

    void deleteRemovesEntriesAndListEntry() {
        Security([](const Dlg& d) {
            // Fills the list with bob and carl first, so the later comparison shows that only
            // bob's line went away.
            d.DropDownAndEscape();
            d.EnterUser("bob");
            Click(d.remove);
            QCOMPARE(d.user->currentText(), QString());
            QCOMPARE(d.List(), QStringList{"carl"});
            PressKey(d.w, Qt::Key_Escape);
        });
        for (const char* section : {"passwd", "homes", "restricted"})
            QCOMPARE(Entry(section, "bob"), std::string("<missing>"));
        QVERIFY(HashMatches("carl", "carlpw"));
        // init removed this section, so the value 1 shows that the dialog writes its switches even
        // when it ends with Escape.
        QCOMPARE(Entry("secure", "secure"), std::string("1"));
    }

    // Which way the dialog ends decides what the switches become.
    void switchesAfterTheDialog_data() {
        // Each row gives the starting switch, the actions in order and the switch expected
        // afterwards. Escape alone drops a click, so 1 stays 1. Once the home has been edited or
        // Add/Alter used, the click has been taken and Escape no longer undoes it, giving 0.
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("actions");
        QTest::addColumn<int>("security");
        QTest::newRow("change, Escape") << 1 << "toggle escape" << 1;
        QTest::newRow("change, leave home, Escape") << 1 << "toggle home escape" << 0;
        QTest::newRow("change, Add/Alter, Escape") << 1 << "toggle user add escape" << 0;
        QTest::newRow("change, Close") << 1 << "toggle close" << 0;
        QTest::newRow("change, Enter") << 1 << "toggle enter" << 0;
        // Closing the drop-down list discards the click on the check box, so the Close that
        // follows stores 1 again.
        QTest::newRow("change, drop-down closed, Close") << 1 << "toggle dropdown close" << 1;
        // Only 1 counts as on. A value of 5 is shown unchecked and is written back as 0 even by
        // Escape; in the next row one click checks the box and Close stores 1.
        QTest::newRow("secure=5, Escape") << 5 << "escape" << 0;
        QTest::newRow("secure=5, check, Close") << 5 << "toggle close" << 1;
    }

    void switchesAfterTheDialog() {
        QFETCH(int, start);
        QFETCH(QString, actions);
        QFETCH(int, security);
        Write("secure", "secure", QByteArray::number(start).constData());
        // Set together with the profile, so the dialog finds the same value whether it reads the
        // variable or the file.
        securityEnabled = int16_t(start);
        bool shownChecked = true;
        Security([&](const Dlg& d) {
            // Taken before the first action, because a toggle would change it.
            shownChecked = d.secure->isChecked();
            // Each word matches one of the tests below, and the words run from left to right, so
            // their order in the row is the order of the operator's actions.
            for (const QString& a : actions.split(' ')) {
                if (a == "toggle") d.secure->click();
                if (a == "home") TypeInto(d.home, "/x");
                if (a == "user") d.EnterUser("carl");
                if (a == "add") Click(d.addAlter);
                if (a == "dropdown") d.DropDownAndEscape();
                if (a == "enter") PressKey(QApplication::focusWidget(), Qt::Key_Return);
                if (a == "close") Click(d.close);
                if (a == "escape") PressKey(d.w, Qt::Key_Escape);
            }
            if (d.w->isVisible()) PressKey(d.w, Qt::Key_Escape);
        });
        QCOMPARE(shownChecked, start == 1);
        QCOMPARE(int(securityEnabled), security);
        // The profile must agree with the running switch however the dialog ended. The anonymous
        // switch is written along with it, as 0, although init had removed it.
        QCOMPARE(Entry("secure", "secure"), std::to_string(security));
        QCOMPARE(Entry("secure", "allow_anon"), std::string("0"));
    }

    void closeWritesAllowAnonymousAndLoginsSeeIt() {
        Write("homes", "anonymous", root.toUtf8().constData());   // a confined login needs its home
        Security([](const Dlg& d) {
            d.anonymous->click();
            Click(d.close);
        });
        // Both copies are checked: the running switch and the profile. The login that follows has
        // no password entry to rely on, as init stores none for anonymous.
        QCOMPARE(int(anonymousAllowed), 1);
        QCOMPARE(Entry("secure", "allow_anon"), std::string("1"));
        FtpClient client;
        QVERIFY(client.Connect(server->port));
        QVERIFY(!client.Reply().empty());
        QVERIFY(client.Login("anonymous", "me@example.org"));
    }

    // PASS reads the profile between two clicks of the open dialog.
    void loginsWhileTheDialogIsOpen() {
        std::string afterAdd, afterDelete, fetched;
        bool fetchedOk = false;
        Security([&](const Dlg& d) {
            d.EnterUser("eve");
            TypeInto(d.password, "evepw");
            TypeInto(d.verify, "evepw");
            TypeInto(d.home, server->root);
            Click(d.addAlter);
            // The client talks to the server while the dialog is still open, so these replies also
            // show that the modal dialog does not stop the server.
            FtpClient client;
            if (client.Connect(server->port) && !client.Reply().empty()) {
                client.Command("USER eve");
                afterAdd = client.Command("PASS evepw");
                fetchedOk = client.Fetch("pub.txt", &fetched);
                // USER is sent while eve still exists and PASS only after she is deleted. The
                // refusal therefore shows that the entry is looked up when PASS arrives, not
                // remembered from USER.
                client.Command("USER eve");
                d.EnterUser("eve");
                Click(d.remove);
                afterDelete = client.Command("PASS evepw");
            }
            PressKey(d.w, Qt::Key_Escape);
        });
        QCOMPARE(afterAdd, std::string("230 Logged in successfully"));
        QVERIFY(fetchedOk);
        QCOMPARE(fetched, std::string("public data\n"));
        QCOMPARE(afterDelete, std::string("530 Not logged in - password incorrect"));
    }

    void dialogAndLodanPasswdWriteTheSameEntries() {
#ifdef LODAN_PASSWD_PROGRAM
        // With a root of /tmp/t this is tmp\t\frank. The dialog and the program get the same text,
        // so both have to normalise it to the same path.
        QString typed = TypedForm(root) + "\\frank";
        Security([&](const Dlg& d) {
            d.EnterUser("frank");
            TypeInto(d.password, "frankpw");
            TypeInto(d.verify, "frankpw");
            TypeInto(d.home, typed);
            d.restrict->click();
            Click(d.addAlter);
            PressKey(d.w, Qt::Key_Escape);
        });
        QProcess tool;
        tool.start(LODAN_PASSWD_PROGRAM, {"add", "gina", "--home", typed, "--restrict", "--stdin"});
        QVERIFY(tool.waitForStarted());
        tool.write("frankpw\n");
        // Closing the channel gives the program an end of file after the single password line.
        tool.closeWriteChannel();
        QVERIFY(tool.waitForFinished());
        QCOMPARE(tool.exitCode(), 0);
        QVERIFY(HashMatches("frank", "frankpw"));
        // The two hashes are each checked against the password and not against each other, since
        // different salts would make them differ.
        QVERIFY(HashMatches("gina", "frankpw"));
        // Fixes frank's home to a known path first. Comparing gina with frank alone would also
        // pass if both entries were missing.
        QCOMPARE(Entry("homes", "frank"), (root + "/frank").toStdString());
        QCOMPARE(Entry("homes", "gina"), Entry("homes", "frank"));
        QCOMPARE(Entry("restricted", "gina"), Entry("restricted", "frank"));
        QCOMPARE(Entry("restricted", "frank"), std::string("1"));
#else
        QSKIP("lodan-passwd is not built");
#endif
    }

    // A home the user database refuses: the box says why, nothing is written.
    void refusedHomeWritesNothing_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("typed");   // null: the field is left as loaded
        QTest::addColumn<QString>("text");
        // hank has no entry, so the field is loaded with / and left untouched. That gives the
        // request for a home directory and not the refusal of / that the later rows expect.
        QTest::newRow("new user, no home") << "hank" << QString()
            << "A new user needs a home directory: type it in the Home directory field.";
        QTest::newRow("no such directory") << "bob" << "/no/such/dir"
            << "The home directory /no/such/dir cannot be used: No such file or directory.";
        // The empty string is not null, so the field is emptied. The dialog turns that into /,
        // which is refused because init stored bob as restricted.
        QTest::newRow("/ when restricted") << "bob" << ""
            << "The home / is refused for anonymous and for users restricted to their home.";
        QTest::newRow("/ for anonymous") << "ftp" << "/"
            << "The home / is refused for anonymous and for users restricted to their home.";
    }

    void refusedHomeWritesNothing() {
        QFETCH(QString, user);
        QFETCH(QString, typed);
        QFETCH(QString, text);
        // Without these two lines the dialog would add the switches when it ends, and the
        // comparison of the whole file would fail although no user entry had changed.
        Write("secure", "secure", "1");   // as the dialog writes them when it ends
        Write("secure", "allow_anon", "0");
        QByteArray before = ProfileText();
        BoxSeen box;
        QString shown;
        Security([&](const Dlg& d) {
            d.EnterUser(user);
            TypeInto(d.password, "newpw");
            TypeInto(d.verify, "newpw");
            if (!typed.isNull()) TypeInto(d.home, typed);
            WhenModal([&](QWidget*) { box = AnswerMessageBox(); });
            Click(d.addAlter);
            // The text is filled in by the handler, so waiting for it makes sure the box has been
            // answered before the field is read and the dialog closed.
            WaitFor([&] { return !box.text.isEmpty(); });
            shown = d.home->text();
            PressKey(d.w, Qt::Key_Escape);
        });
        QCOMPARE(box.text, text);
        QCOMPARE(box.icon, int(QMessageBox::Warning));
        // The field keeps what was typed, except that an emptied one shows /. Where nothing was
        // typed there is no text to compare with.
        if (!typed.isNull()) QCOMPARE(shown, typed.isEmpty() ? QStringLiteral("/") : typed);
        QCOMPARE(ProfileText(), before);
    }

    void aNameTheProfileCannotHoldIsRefused() {
        BoxSeen box;
        Security([&](const Dlg& d) {
            // In the profile the first equals sign ends the key, so an entry for a=b would be read
            // back as key a. The last check looks for just that key.
            d.EnterUser("a=b");
            WhenModal([&](QWidget*) { box = AnswerMessageBox(); });
            Click(d.addAlter);
            WaitFor([&] { return !box.text.isEmpty(); });
            PressKey(d.w, Qt::Key_Escape);
        });
        QVERIFY(box.text.contains("cannot be stored"));
        QCOMPARE(Entry("homes", "a"), std::string("<missing>"));
    }
};

QTEST_MAIN(SecurityTest)
#include "security_test.moc"
