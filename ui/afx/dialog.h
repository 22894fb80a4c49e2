// Modal dialogs built from a template given in dialog units, with the data
// exchange that takes (controls into values) and shows (values into
// controls), and the notifications the dialogs' handlers hang on.
//
// A modal run is a nested Qt event loop; the message loop of the server is
// pumped from it like from the main loop, so sockets keep being served.
#pragma once
#include <functional>
#include <vector>

#include <QDialog>

#include "ui/afx/units.h"

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

struct DialogTemplate {
    const char* caption;
    int cx, cy;            // client area in dialog units
    const char* fontName;
    int pointSize;
};

class CDataExchange;

class CDialog : public QDialog {
public:
    CDialog(const DialogTemplate& dialogTemplate, QWidget* parent);

    // Shows the values, gives the focus to the first tab stop, runs the
    // dialog modally and returns the code it ended with.
    int DoModal();
    // Takes the values from the controls (true) or shows them (false); false
    // when a take failed (the operator has been told, the field has focus).
    bool UpdateData(bool saveAndValidate = true);
    void EndDialog(int result);

    const DialogBaseUnits& BaseUnits() const { return base; }

protected:
    virtual void DoDataExchange(CDataExchange*) {}
    // Shows the values; the dialog's own set-up goes before the call.
    virtual bool OnInitDialog();
    // The OK button and Enter on it: take, then end with IDOK.
    virtual void OnOK();
    // Escape, the window's close button: end with IDCANCEL, nothing taken.
    virtual void OnCancel();

    // Adds a child at a rectangle in dialog units; the order of adding is
    // the tab order.
    template <class W>
    W* Place(W* widget, int x, int y, int cx, int cy) {
        widget->setParent(this);
        widget->setGeometry(MapDialogRect(base, x, y, cx, cy));
        return widget;
    }

    // Runs handler when control loses the focus to another control of this
    // dialog (by Tab, Shift+Tab, a click, a shortcut).  The focus going to
    // another window (a message box, a drop-down list), moved by a failed
    // exchange onto its field, or lost as the dialog closes, notifies nothing.
    void OnKillFocus(QWidget* control, std::function<void()> handler);

    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DialogBaseUnits base;
    bool ending = false;
    int exchangeDepth = 0;
    struct KillFocus {
        QObject* control;
        std::function<void()> handler;
    };
    std::vector<KillFocus> killFocusHandlers;
};
