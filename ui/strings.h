// The program's string table, its menu and its keys.
#pragma once
#include <QKeySequence>
#include <QString>

// The string's text, or an empty text when the table has none.
QString LoadString(unsigned id);

// The menu, in order: an entry with a popup text opens a popup (its item
// fields are unused); otherwise an item of the current popup, id 0 a
// separator.  "\t" separates an item's text from the key shown beside it.
struct MenuEntry {
    const char* popup;
    const char* text;
    unsigned id;
};
extern const MenuEntry kMainMenu[];
extern const int kMainMenuCount;

struct AcceleratorEntry {
    QKeyCombination key;
    unsigned id;
};
extern const AcceleratorEntry kAccelerators[];
extern const int kAcceleratorCount;
