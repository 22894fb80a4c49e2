/*
 * Shows modal message boxes with a single OK button. ShowMessageBox and AfxMessageBox differ in
 * owner and caption and both end in RunBox, which waits in a nested event loop until the box is
 * closed.
 */
#include "ui/afx/msgbox.h"

#include <QApplication>
#include <QMessageBox>

namespace {

QString applicationTitle;

QMessageBox::Icon IconOf(unsigned style) {
    // Only the icon bits count: style 0x34 masks to 0x30 and gives the warning icon.
    switch (style & MB_ICONMASK) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

int RunBox(QWidget* owner, const QString& text, const QString& caption, unsigned style) {
    QMessageBox box(IconOf(style), caption, text, QMessageBox::Ok, owner);
    // Keeps Qt from showing a text that looks like HTML as rich text.
    box.setTextFormat(Qt::PlainText);
    if (!owner) box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    // The result is the same however the box was closed.
    return 1;
}

} // namespace

int ShowMessageBox(const char* text, const char* caption, unsigned style) {
    return RunBox(nullptr, QString::fromUtf8(text ? text : ""),
                  QString::fromUtf8(caption ? caption : ""), style);
}

int AfxMessageBox(const QString& text, unsigned style) {
    return RunBox(QApplication::activeWindow(), text, applicationTitle, style);
}

void SetApplicationTitle(const QString& title) { applicationTitle = title; }
const QString& ApplicationTitle() { return applicationTitle; }
