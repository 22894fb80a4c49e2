/*
 * Builds the About box in its constructor: the icon, two lines of text and an OK button are placed
 * on a fixed-size dialog template. Clicking OK runs OnOK, and the box is positioned relative to
 * its parent when it has one.
 */
#include "ui/about_dlg.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "ui/resource.h"

namespace {

const DialogTemplate kAboutBox = {"About LODAN", 217, 55, "MS Sans Serif", 8};

QLabel* Text(const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text));
    // Plain text is set explicitly because QLabel otherwise guesses the format and could render
    // markup-like text as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(kAboutBox, parent) {
    setObjectName(QString::number(IDD_ABOUTBOX));
    QLabel* icon = Place(new QLabel, 6, 6, 18, 20);
    // The shorter side gives a square pixmap that fits the label in both directions.
    int side = qMin(icon->width(), icon->height());
    icon->setPixmap(QIcon(QStringLiteral(":/lodan/lodan.png")).pixmap(side, side));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Place(Text("LODAN Application Version 1.8b"), 40, 10, 119, 8);
    QPushButton* ok = Place(new QPushButton(QStringLiteral("OK")), 175, 20, 32, 14);
    ok->setObjectName(QString::number(IDOK));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    Place(Text("Winsock FTP Daemon for MS Windows 3.1 & NT."), 9, 42, 198, 8);
    // Opens at 34,22 dialog units from the main window's client area.
    if (parent) move(parent->mapToGlobal(MapDialogRect(BaseUnits(), 34, 22, 0, 0).topLeft()));
}
