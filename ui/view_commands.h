// The server view's menu commands: the logging switches and the log file,
// Security, Greeting and Greedy.  The view itself lives in the server
// library, which knows nothing of menus; these handlers work on it.
#pragma once
#include <cstdint>

#include "server/server.h"

class CCmdUI;
class CLodanApp;
class CLodanDoc;
class CLodanView;
class CommandRouter;
class QWidget;

class CLodanViewMenu {
public:
    CLodanViewMenu(CLodanApp* app, CLodanView* view, CLodanDoc* doc, QWidget* frame)
        : app(app), view(view), doc(doc), frame(frame) {}
    void Register(CommandRouter* router);

    void OnLoggingOn();
    void OnLogGets();
    void OnLogPuts();
    void OnLogLogins();
    void OnLogAnonymous();
    void OnLogCommands();
    void OnUpdateLoggingOn(CCmdUI* cmdUI);
    void OnUpdateLogGets(CCmdUI* cmdUI);
    void OnUpdateLogPuts(CCmdUI* cmdUI);
    void OnUpdateLogLogins(CCmdUI* cmdUI);
    void OnUpdateLogAnonymous(CCmdUI* cmdUI);
    void OnUpdateLogCommands(CCmdUI* cmdUI);
    void OnLogfile();

    void OnSecurity();
    void OnUpdateSecurity(CCmdUI* cmdUI);
    void OnGreeting();
    void OnGreedy();
    void OnUpdateGreedy(CCmdUI* cmdUI);

private:
    CLodanApp* app;
    CLodanView* view;
    CLodanDoc* doc;
    QWidget* frame;

    void Toggle(Switch& value, const char* section, const char* key);
};
