/*
 * Runs the server inside a Qt window. RunWindowed creates the application object, then a
 * LodanWindow whose constructor hangs two static hooks on it; through them the frame, document and
 * menu handlers are built around the view, and the caption and menu states are set once the view
 * exists. Menu commands pass through the router, a member of LodanWindow that the frame uses by
 * pointer. The start-up steps must keep their order: hooks, InitInstance, giving up root, log
 * file, loops, event loop.
 */
#include "ui/windowed.h"

#include <csignal>

#include <QApplication>

#include "platform/msgloop.h"
#include "server/headless.h"
#include "server/lodan_app.h"
#include "server/lodan_view.h"
#include "server/privileges.h"
#include "server/program_options.h"
#include "ui/about_dlg.h"
#include "ui/afx/loopbridge.h"
#include "ui/afx/msgbox.h"
#include "ui/help_window.h"
#include "ui/lodan_doc.h"
#include "ui/mainframe.h"
#include "ui/resource.h"
#include "ui/strings.h"
#include "ui/view_commands.h"

namespace {

// The hooks receive the application and the view but no window, so they find it here. There is one
// slot, hence one LodanWindow at a time.
LodanWindow* instance = nullptr;

} // namespace

LodanWindow::LodanWindow(CLodanApp* app) : app(app) {
    instance = this;
    SetApplicationTitle(LoadString(AFX_IDS_APP_TITLE));
    SetMessageBoxHandler(ShowMessageBox);
    app->createFrame = &LodanWindow::CreateFrame;
    app->afterViewCreated = &LodanWindow::AfterViewCreated;
    // From the start, so that a termination signal also ends a fatal box.
    bridge = new MessageLoopBridge;
}

// The frame goes while the router, document and menu handlers still exist, since members are
// destroyed after this body. A hook is cleared only if it is still this class's own.
LodanWindow::~LodanWindow() {
    SetMessageBoxHandler(nullptr);
    delete bridge;
    delete frame;
    if (app->createFrame == &LodanWindow::CreateFrame) app->createFrame = nullptr;
    if (app->afterViewCreated == &LodanWindow::AfterViewCreated) app->afterViewCreated = nullptr;
    instance = nullptr;
}

bool LodanWindow::CreateFrame(CLodanApp* app, CLodanView* view) {
    LodanWindow* w = instance;
    // Without a window, or with a frame already made, the hook refuses instead of replacing a
    // frame that other objects point to.
    if (!w || w->frame) return false;
    w->frame = new CMainFrame(&w->router);
    w->doc = std::make_unique<CLodanDoc>(w->frame);
    w->viewMenu = std::make_unique<CLodanViewMenu>(app, view, w->doc.get(), w->frame);
    // The view handles its commands first, then the frame and the application.
    w->viewMenu->Register(&w->router);
    w->RegisterFrameCommands();
    // On failure the frame stays in w->frame, and the destructor deletes it.
    if (w->frame->OnCreate() == -1) {
        AfxMessageBox(QStringLiteral("Failed to create empty document."), MB_ICONEXCLAMATION);
        return false;
    }
    return true;
}

void LodanWindow::AfterViewCreated(CLodanApp* app, CLodanView*) {
    LodanWindow* w = instance;
    if (!w || !w->frame) return;
    w->doc->OnNewDocument();
    w->frame->UpdateMenuItems();
    // With cmdShow zero the window stays hidden, though its title and menu states are set.
    if (app->cmdShow) w->frame->show();
}

void LodanWindow::RegisterFrameCommands() {
    // The handlers capture the frame's address, so this must run after the frame is created.
    CMainFrame* f = frame;
    router.On(ID_VIEW_STATUS_BAR, [f] { f->OnBarCheck(); },
              [f](CCmdUI* cmdUI) { cmdUI->SetCheck(f->StatusBarShown()); });
    router.On(ID_APP_EXIT, [f] { f->close(); });
    router.On(ID_HELP_INDEX, [f] { OpenHelp(f, QStringLiteral("index")); });
    router.On(ID_HELP_USING, [f] { OpenHelp(f, QStringLiteral("using")); });
    router.On(ID_HELP, [f] { OpenHelp(f, QStringLiteral("main")); });
    router.On(ID_APP_ABOUT, [this] { OnAppAbout(); });
}

void LodanWindow::OnAppAbout() {
    CAboutDlg about(frame);
    about.DoModal();
}

int LodanWindow::Run() {
    int status = QApplication::exec();
    // A quit posted through msgloop brings its own exit code, which takes precedence over the one
    // from exec().
    return msgloop::QuitPosted() ? msgloop::QuitCode() : status;
}

int RunWindowed(int argc, char** argv, const std::string& commandLine) {
    QApplication qt(argc, argv);
    QApplication::setApplicationName(QStringLiteral("LODAN"));
    QApplication::setApplicationVersion(QString::fromLatin1(kLodanVersion));
    QGuiApplication::setDesktopFileName(QStringLiteral("lodan"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/lodan/lodan.png")));
    IgnoreServerSignals();
    msgloop::QuitOnTerminationSignals();
    int status;
    {
        // Leaving this block, by an early return too, destroys the window, the reopen object and
        // the application in that order, while the QApplication still exists.
        CLodanApp app;
        app.cmdLine = commandLine.c_str();
        ReopenLogOnHangup reopen(&app);
        LodanWindow window(&app);
        app.logAfterSwitch = true;
        if (!app.InitInstance()) return app.failureStatus;
        // Root is given up before the log file is opened and the loops start, so neither happens
        // with root's rights.
        if (!GiveUpRoot(true)) return kAccountFailureStatus;
        app.view->OpenStartLogFile();   // as the account that serves
        if (!app.StartLoops()) return 1;
        status = window.Run();
        app.ExitInstance();
    }
    return status;
}
