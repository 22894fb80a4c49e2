/*
 * Converts dialog units to pixels: BaseUnitsOf measures a font, and the Map functions scale
 * coordinates by the result with integer rounding.
 */
#include "ui/afx/units.h"

#include <QFontMetrics>

namespace {

// Adding half the divisor rounds to nearest for non-negative products: 50 units at base 7 over 4
// give 352 / 4 = 88.
int Scale(int units, int base, int divisor) { return (units * base + divisor / 2) / divisor; }

} // namespace

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    QFontMetrics metrics(font);
    // The average width over the 52 letters, rounded as the window system does.
    int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    DialogBaseUnits base;
    // Dividing by 26 gives twice the average, and adding 1 before halving rounds a half up: 338
    // pixels give 13, then 14 / 2 = 7.
    base.x = qMax(1, (letters / 26 + 1) / 2);
    base.y = qMax(1, metrics.height());
    return base;
}

QRect MapDialogRect(const DialogBaseUnits& base, int x, int y, int cx, int cy) {
    return QRect(Scale(x, base.x, 4), Scale(y, base.y, 8), Scale(cx, base.x, 4),
                 Scale(cy, base.y, 8));
}

QSize MapDialogSize(const DialogBaseUnits& base, int cx, int cy) {
    return QSize(Scale(cx, base.x, 4), Scale(cy, base.y, 8));
}
