/*
 * Turns readability of the msgloop descriptor into calls to Pump, and a false result from Pump
 * into the end of the Qt event loops.
 */
#include "ui/afx/loopbridge.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include "platform/msgloop.h"

// As a child of the bridge, the notifier is deleted with it.
MessageLoopBridge::MessageLoopBridge(QObject* parent)
    : QObject(parent), notifier(new QSocketNotifier(msgloop::WaitFd(), QSocketNotifier::Read, this)) {
    connect(notifier, &QSocketNotifier::activated, this, &MessageLoopBridge::OnReadable);
    // Messages posted before the bridge existed are handled at once.
    QMetaObject::invokeMethod(this, &MessageLoopBridge::OnReadable, Qt::QueuedConnection);
}

void MessageLoopBridge::OnReadable() {
    if (!msgloop::Pump()) QCoreApplication::exit(0);
}
