/*
 * Keeps a selected index of its own beside Qt's current index, so that edit text and list
 * selection can differ. Adding and deleting entries shift that index and restore the edit text,
 * typing clears it, and opening the list recomputes it from the text.
 */
#include "ui/afx/combo.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>

CComboBox::CComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    setDuplicatesEnabled(false);
    // textEdited fires for the user's typing but not for setEditText, so the text restored by
    // AddString and DeleteString leaves the selection alone.
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { selection = -1; });
    connect(this, &QComboBox::activated, this, [this](int index) { selection = index; });
}

int CComboBox::AddString(const QString& text) {
    int index = 0;
    // An equal entry is passed over, so a duplicate lands after it: adding "beta" to "alpha",
    // "Beta" gives index 2.
    while (index < count() && QString::compare(itemText(index), text, Qt::CaseInsensitive) <= 0)
        ++index;
    QString edit = currentText();
    insertItem(index, text);
    if (selection >= index) ++selection;
    setEditText(edit);   // inserting into an empty list would fill the edit field
    return index;
}

void CComboBox::DeleteString(int index) {
    if (index < 0 || index >= count()) return;
    QString edit = currentText();
    removeItem(index);
    if (selection == index) selection = -1;
    else if (selection > index) --selection;
    setEditText(edit);
}

int CComboBox::FindStringExact(const QString& text) const {
    for (int i = 0; i < count(); ++i)
        if (QString::compare(itemText(i), text, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

int CComboBox::FindString(const QString& prefix) const {
    for (int i = 0; i < count(); ++i)
        if (itemText(i).startsWith(prefix, Qt::CaseInsensitive)) return i;
    return -1;
}

int CComboBox::SelectString(const QString& prefix) {
    int index = FindString(prefix);
    if (index < 0) return -1;
    setCurrentIndex(index);
    setEditText(itemText(index));
    selection = index;
    return index;
}

void CComboBox::SetWindowText(const QString& text) {
    setEditText(text);
    selection = -1;
}

void CComboBox::showPopup() {
    if (dropped) return;
    dropped = true;
    // Emitted before the text is looked up, so entries that a directly connected slot adds here
    // are already searched and shown.
    emit dropDown();
    QString text = currentText();
    // Empty text keeps the earlier selection; other text that begins no entry clears it to -1.
    if (!text.isEmpty()) selection = FindString(text);
    QComboBox::showPopup();
    if (selection >= 0) view()->setCurrentIndex(model()->index(selection, modelColumn()));
}

void CComboBox::hidePopup() {
    QComboBox::hidePopup();
    // A hide without an open list must not report closeUp.
    if (!dropped) return;
    dropped = false;
    // A pick is applied after the list has been hidden; report once it is.
    QMetaObject::invokeMethod(this, &CComboBox::closeUp, Qt::QueuedConnection);
}

void CComboBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Left unaccepted, so that the key travels on to the parent widget.
        event->ignore();
        return;
    }
    QComboBox::keyPressEvent(event);
}
