// The window program of `lodan`, with View > Sessions shown at the start
// when the first argument is "on" or "probe" (as "off" it is `lodan` as
// shipped), for bench/sessions_view_bench.py.  The profile is LODAN_INI's.
// With "probe", once a second while it lists at least the second argument's rows
// (default 1000), one refresh (what the view's timer runs: the copy of the
// rows, their comparison) and then a repaint of every row on the screen (what
// follows when all of them changed) are timed and printed to standard error
// as "refresh_us=N repaint_us=N rows=N".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "commands/commands.h"
#include "platform/msgloop.h"
#include "server/headless.h"
#include "server/lodan_app.h"
#include "ui/mainframe.h"
#include "ui/sessions_view.h"
#include "ui/windowed.h"

namespace {

void Probe(CSessionsView* view, int threshold) {
    if (!view || view->isHidden() || view->model()->rowCount() < threshold) return;
    QElapsedTimer clock;
    clock.start();
    view->Refresh();
    qint64 refreshed = clock.nsecsElapsed();
    view->viewport()->repaint();
    fprintf(stderr, "refresh_us=%lld repaint_us=%lld rows=%d\n", (long long)(refreshed / 1000),
            (long long)((clock.nsecsElapsed() - refreshed) / 1000), view->model()->rowCount());
}

} // namespace

int main(int argc, char** argv) {
    bool probing = argc > 1 && strcmp(argv[1], "probe") == 0;
    bool on = probing || (argc > 1 && strcmp(argv[1], "on") == 0);
    int threshold = argc > 2 ? atoi(argv[2]) : 1000;
    InstallSessionHandlers(&lodanHandlers);
    QApplication qt(argc, argv);
    IgnoreServerSignals();
    msgloop::QuitOnTerminationSignals();
    CLodanApp app;
    app.cmdLine = "";
    LodanWindow window(&app);
    if (!app.InitInstance()) return app.failureStatus;
    CMainFrame* frame = window.Frame();
    frame->resize(900, 600);
    if (on) ToggleSessionsView(frame);
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [frame, threshold] { Probe(SessionsViewOf(frame), threshold); });
    if (probing) probe.start(1000);
    fprintf(stderr, "sessions_view_host: serving, view %s\n", on ? "on" : "off");
    int status = window.Run();
    app.ExitInstance();
    return status;
}
