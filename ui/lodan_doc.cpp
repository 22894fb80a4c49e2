#include "ui/lodan_doc.h"

#include <QStringList>

#include "ui/mainframe.h"
#include "ui/resource.h"
#include "ui/strings.h"

bool CLodanDoc::OnNewDocument() {
    // Template strings: window title, document name, document type name.
    SetTitle(LoadString(IDR_MAINFRAME).split(QLatin1Char('\n')).value(1));
    return true;
}

void CLodanDoc::SetTitle(const QString& newTitle) {
    title = newTitle;
    if (frame) frame->OnUpdateFrameTitle(title);
}
