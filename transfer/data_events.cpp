// The notifications of a data socket, by the transfer's direction.
#include "platform/tls.h"
#include "transfer/dataconn.h"

// Hands a data socket's notification to the step that deals with it: FD_READ counts only while
// receiving a file, FD_WRITE only while sending a file or listing; the wrong direction is dropped.
void DataSocketEvent(Session* s, int event, int error) {
    bool receiving = s->transferKind == kReceiveFile;
    switch (event) {
    case FD_READ:
        if (receiving) ReceiveData(s);
        break;
    case FD_WRITE:
        if (!receiving) SendData(s);
        break;
    case FD_CONNECT:
        DataConnectionOpened(s, error);
        break;
    case FD_CLOSE:
        if (receiving) ReceiveClosed(s, error);
        else EndTransfer(s, true);
        break;
    case FD_TLS:
        DataTlsEvent(s, error);
        break;
    default:
        break;
    }
}
