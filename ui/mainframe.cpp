/*
 * Turns the resource tables into menu items and shortcuts, and sends the command ids of both
 * through RunCommand to the router. The constructor builds the client area, the menu and the
 * shortcuts; OnCreate makes the status bar and fills the panes array. The functions that write to
 * the panes test them for null, so they may run before OnCreate. Menu prompts arrive as status
 * tips in event() and go to pane 0, while the lock key panes are read again on key releases and
 * window activation.
 */
#include "ui/mainframe.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/afx/cmdui.h"
#include "ui/afx/msgbox.h"
#include "ui/keystate.h"
#include "ui/resource.h"
#include "ui/sessions_view.h"
#include "ui/strings.h"

namespace {

// A prompt is shown while an item is highlighted; an item without one
// blanks the pane (an empty tip would bring back the idle text).
QString PromptOf(unsigned id) {
    QString prompt = LoadString(id);
    return prompt.isEmpty() ? QStringLiteral(" ") : prompt;
}

// The order is shared with the on array in UpdateIndicators: entry i belongs to pane i + 1, since
// pane 0 holds the message.
const unsigned kIndicatorStrings[3] = {ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};

} // namespace

CMainFrame::CMainFrame(const CommandRouter* router) : router(router) {
    setWindowIcon(QIcon(QStringLiteral(":/lodan/lodan.png")));
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("view"));
    client->setAutoFillBackground(true);
    client->setBackgroundRole(QPalette::Base);
    // View > Sessions fills the client area; hidden, the area stays empty.
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* sessions = new CSessionsView(client);
    sessions->setObjectName(QString::number(ID_VIEW_SESSIONS));
    // The explicit hide keeps the view closed when the frame itself is shown; its refresh timer
    // starts only with its own show event.
    sessions->hide();
    layout->addWidget(sessions);
    setCentralWidget(client);
    resize(640, 400);
    BuildMenu();
    BuildAccelerators();
    // Key releases go to the focused widget, so the frame watches the whole application to notice
    // the lock keys.
    qApp->installEventFilter(this);
}

CMainFrame::~CMainFrame() { qApp->removeEventFilter(this); }

int CMainFrame::OnCreate() {
    QStatusBar* bar = statusBar();
    if (!bar) return -1;
    bar->setObjectName(QString::number(ID_VIEW_STATUS_BAR));
    bar->setSizeGripEnabled(false);
    panes[0] = new QLabel(LoadString(AFX_IDS_IDLEMESSAGE), bar);
    bar->addWidget(panes[0], 1);
    for (int i = 0; i < 3; ++i) {
        QString text = LoadString(kIndicatorStrings[i]);
        auto* pane = new QLabel(bar);
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pane->setAlignment(Qt::AlignCenter);
        // The pane is blank while its key is off, so its width is fixed from the full text;
        // otherwise the bar would shift at each toggle.
        pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(text) + 8);
        bar->addPermanentWidget(pane);
        panes[i + 1] = pane;
    }
    UpdateIndicators();
    return 0;
}

void CMainFrame::BuildMenu() {
    QMenu* popup = nullptr;
    for (int i = 0; i < kMainMenuCount; ++i) {
        const MenuEntry& entry = kMainMenu[i];
        if (entry.popup) {
            popup = menuBar()->addMenu(QString::fromUtf8(entry.popup));
            // A single space blanks the message pane; an empty tip would make ShowMessage put the
            // idle text back.
            popup->menuAction()->setStatusTip(QStringLiteral(" "));
            connect(popup, &QMenu::aboutToShow, this, &CMainFrame::UpdateMenuItems);
            // The check waits for the event loop because this popup is still closing when the
            // signal comes; moving on to another popup then leaves the message alone.
            connect(popup, &QMenu::aboutToHide, this, [this] {
                // Once no menu is open any more, the idle text returns.
                QTimer::singleShot(0, this, [this] {
                    if (!QApplication::activePopupWidget()) ShowMessage(QString());
                });
            });
            continue;
        }
        // Items listed before the first popup entry have no menu to go to and are dropped.
        if (!popup) continue;
        if (!entry.text) {
            popup->addSeparator();
            continue;
        }
        QAction* item = popup->addAction(QString::fromUtf8(entry.text));
        item->setObjectName(QString::number(entry.id));
        item->setStatusTip(PromptOf(entry.id));
        unsigned id = entry.id;
        connect(item, &QAction::triggered, this, [this, id] { RunCommand(id); });
        items.emplace_back(id, item);
    }
}

void CMainFrame::BuildAccelerators() {
    for (int i = 0; i < kAcceleratorCount; ++i) {
        auto* key = new QShortcut(QKeySequence(kAccelerators[i].key), this);
        key->setContext(Qt::WindowShortcut);
        unsigned id = kAccelerators[i].id;
        connect(key, &QShortcut::activated, this, [this, id] { RunCommand(id); });
    }
}

void CMainFrame::RunCommand(unsigned id) {
    // MenuItem gives null for a command without a menu entry, such as ID_HELP from the F1 key, so
    // Execute can receive a null action.
    router->Execute(id, MenuItem(id));
    UpdateMenuItems();
}

QAction* CMainFrame::MenuItem(unsigned id) const {
    for (const auto& [itemId, item] : items)
        if (itemId == id) return item;
    return nullptr;
}

void CMainFrame::UpdateMenuItems() {
    for (const auto& [id, item] : items) router->Update(id, item);
}

void CMainFrame::OnUpdateFrameTitle(const QString& documentTitle) {
    setWindowTitle(ApplicationTitle() + QStringLiteral(" - ") + documentTitle);
}

void CMainFrame::OnBarCheck() { statusBar()->setVisible(!statusBar()->isVisible()); }

// Asks whether the bar itself was hidden, so the answer does not depend on the frame being on
// screen.
bool CMainFrame::StatusBarShown() const { return !statusBar()->isHidden(); }

QString CMainFrame::PaneText(int pane) const {
    return pane >= 0 && pane < 4 && panes[pane] ? panes[pane]->text() : QString();
}

void CMainFrame::ShowMessage(const QString& text) {
    if (panes[0]) panes[0]->setText(text.isEmpty() ? LoadString(AFX_IDS_IDLEMESSAGE) : text);
}

void CMainFrame::UpdateIndicators() {
    LockKeys keys = QueryLockKeys();
    const bool on[3] = {keys.caps, keys.num, keys.scroll};
    for (int i = 0; i < 3; ++i)
        if (panes[i + 1]) panes[i + 1]->setText(on[i] ? LoadString(kIndicatorStrings[i]) : QString());
}

bool CMainFrame::event(QEvent* event) {
    if (event->type() == QEvent::StatusTip) {
        ShowMessage(static_cast<QStatusTipEvent*>(event)->tip());
        // Returning here keeps the tip from QMainWindow, which would show it as a temporary
        // message over pane 0.
        return true;
    }
    // A lock key may have been toggled while another program had the keyboard.
    if (event->type() == QEvent::WindowActivate) UpdateIndicators();
    return QMainWindow::event(event);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed: the base class result is passed on, so the key still reaches its
    // widget.
    if (event->type() == QEvent::KeyRelease) UpdateIndicators();
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // The document is never modified: closing asks nothing and ends the program.
    event->accept();
    QCoreApplication::exit(0);
}
