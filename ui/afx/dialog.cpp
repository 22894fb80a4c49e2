/*
 * Builds a fixed-size dialog from a template and runs it modally. DoModal has OnInitDialog copy
 * the values into the controls, then enters the event loop; OnOK copies them back and closes the
 * dialog only if that succeeds. Focus notifications arrive through eventFilter, which runs no
 * handler while ending is set or an exchange is under way.
 */
#include "ui/afx/dialog.h"

#include <QApplication>

#include "ui/afx/ddx.h"

CDialog::CDialog(const DialogTemplate& dialogTemplate, QWidget* parent) : QDialog(parent) {
    QFont font(QString::fromLatin1(dialogTemplate.fontName), dialogTemplate.pointSize);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    // Has to be set before MapDialogSize below and before a derived constructor calls Place, since
    // both scale by it.
    base = BaseUnitsOf(font);
    setWindowTitle(QString::fromUtf8(dialogTemplate.caption));
    setFixedSize(MapDialogSize(base, dialogTemplate.cx, dialogTemplate.cy));
    // A modal frame with a title bar and a system menu: no resizing, no help button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
}

int CDialog::DoModal() {
    ending = false;
    OnInitDialog();
    // The focus chain is a ring, so coming back to the dialog itself means no child accepts the
    // focus.
    QWidget* first = nextInFocusChain();
    while (first != this && first->focusPolicy() == Qt::NoFocus) first = first->nextInFocusChain();
    if (first != this) first->setFocus(Qt::OtherFocusReason);
    return exec();
}

bool CDialog::UpdateData(bool saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    // Fail moves the focus during the exchange; the raised depth keeps that from running the focus
    // handlers.
    ++exchangeDepth;
    DoDataExchange(&dx);
    --exchangeDepth;
    return !dx.Failed();
}

void CDialog::EndDialog(int result) {
    // Set before done, which hides the dialog and may take the focus from a control.
    ending = true;
    done(result);
}

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::OnOK() {
    if (!UpdateData(true)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::OnKillFocus(QWidget* control, std::function<void()> handler) {
    control->installEventFilter(this);
    killFocusHandlers.push_back(KillFocus{control, std::move(handler)});
}

bool CDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut && !ending && exchangeDepth == 0) {
        // By the time the control hears of it, the focus has its new owner.
        QWidget* next = QApplication::focusWidget();
        if (next && next != watched && next->window() == this)
            for (const KillFocus& k : killFocusHandlers)
                if (k.control == watched) k.handler();
    }
    return QDialog::eventFilter(watched, event);
}
