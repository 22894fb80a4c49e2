// The main window: the menu and keys of the resource tables, the status bar
// with its message pane and the CAP, NUM and SCRL indicators, and the empty
// client area of the server view.  Commands go through the router; before a
// popup opens, and after each command, every item's update handler sets its
// state.
#pragma once
#include <utility>
#include <vector>

#include <QMainWindow>

class CommandRouter;
class QLabel;

class CMainFrame : public QMainWindow {
public:
    explicit CMainFrame(const CommandRouter* router);
    ~CMainFrame() override;

    // Makes the status bar with its four panes; -1 when it cannot be made.
    int OnCreate();
    // The caption: the application's title, " - ", the document's title.
    void OnUpdateFrameTitle(const QString& documentTitle);
    // View > Status Bar: shows or hides the status bar.
    void OnBarCheck();
    bool StatusBarShown() const;

    QAction* MenuItem(unsigned id) const;
    void UpdateMenuItems();
    // The pane texts: the message pane, then CAP, NUM, SCRL (blank while off).
    QString PaneText(int pane) const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    const CommandRouter* router;
    std::vector<std::pair<unsigned, QAction*>> items;
    QLabel* panes[4] = {};

    void BuildMenu();
    void BuildAccelerators();
    void RunCommand(unsigned id);
    void ShowMessage(const QString& text);
    void UpdateIndicators();
};
