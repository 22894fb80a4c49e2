// Serves the server's message loop from the Qt event loop: whenever the
// loop's descriptor is readable, Pump handles what waits.  Pump may be
// re-entered from a modal loop that a handler opened (a message box), so
// sockets keep being served under every dialog.  A posted quit (a
// termination signal) ends every Qt event loop, modal ones included.
#pragma once
#include <QObject>

class QSocketNotifier;

class MessageLoopBridge : public QObject {
public:
    explicit MessageLoopBridge(QObject* parent = nullptr);

private:
    QSocketNotifier* notifier;
    void OnReadable();
};
