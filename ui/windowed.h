// The operator window around the application object.  Constructed before
// InitInstance, it installs the application object's hooks (the frame and
// document around the view, the caption once the view exists), the real
// message box, and the bridge that serves the server's loop from Qt's.
#pragma once
#include <memory>
#include <string>

#include "ui/afx/cmdui.h"

class CLodanApp;
class CLodanView;
class CLodanDoc;
class CLodanViewMenu;
class CMainFrame;
class MessageLoopBridge;

class LodanWindow {
public:
    explicit LodanWindow(CLodanApp* app);
    ~LodanWindow();

    // Runs the Qt event loop until File > Exit, the window's close button or
    // a termination signal.
    int Run();

    CMainFrame* Frame() const { return frame; }
    CLodanDoc* Document() const { return doc.get(); }
    CLodanViewMenu* ViewMenu() const { return viewMenu.get(); }

    // Help > About LODAN.
    void OnAppAbout();

private:
    CLodanApp* app;
    CommandRouter router;
    CMainFrame* frame = nullptr;
    std::unique_ptr<CLodanDoc> doc;
    std::unique_ptr<CLodanViewMenu> viewMenu;
    MessageLoopBridge* bridge = nullptr;

    static bool CreateFrame(CLodanApp* app, CLodanView* view);
    static void AfterViewCreated(CLodanApp* app, CLodanView* view);
    void RegisterFrameCommands();
};

// The program with its window: QApplication, the application object, the
// loop; the exit status.
int RunWindowed(int argc, char** argv, const std::string& commandLine);
