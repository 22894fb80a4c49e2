// Dialog units to pixels.  A horizontal dialog unit is a quarter of the
// dialog font's average character width, a vertical one an eighth of its
// height, so layouts written in dialog units keep their proportions with
// whatever font the system substitutes.
#pragma once
#include <QFont>
#include <QRect>

struct DialogBaseUnits {
    int x = 4;   // average character width in pixels
    int y = 8;   // character height in pixels
};

DialogBaseUnits BaseUnitsOf(const QFont& font);
QRect MapDialogRect(const DialogBaseUnits& base, int x, int y, int cx, int cy);
QSize MapDialogSize(const DialogBaseUnits& base, int cx, int cy);
