/*
 * Holds the texts, the menu layout and the shortcut keys as constant tables joined by their ids.
 * LoadString searches the strings by id, while the menu and key tables are exported for the main
 * window to walk in order. Their counts are exported too, because the header declares the arrays
 * without a size.
 */
#include "ui/strings.h"

#include "ui/resource.h"

namespace {

struct StringEntry {
    unsigned id;
    const char* text;
};

// Lookup goes by id, so the order is free, but of two entries with one id only the first would be
// found.
const StringEntry kStrings[] = {
    {IDR_MAINFRAME, "LODAN Windows Application\nLodan\nLODAN Document"},
    {AFX_IDS_APP_TITLE, "LODAN Windows Application"},
    {AFX_IDS_IDLEMESSAGE, "For Help, press F1"},
    {AFX_IDS_HELPMODEMESSAGE, "Select an object on which to get Help"},
    {ID_INDICATOR_EXT, "EXT"},
    {ID_INDICATOR_CAPS, "CAP"},
    {ID_INDICATOR_NUM, "NUM"},
    {ID_INDICATOR_SCRL, "SCRL"},
    {ID_INDICATOR_OVR, "OVR"},
    {ID_INDICATOR_REC, "REC"},
    {ID_APP_ABOUT, "Display program information and version number"},
    {ID_APP_EXIT, "Quit the application; prompts to save documents"},
    {ID_HELP_INDEX, "List Help topics"},
    {ID_HELP_USING, "Display instructions about how to use help"},
    {ID_CONTEXT_HELP, "Display help for clicked on buttons, menus and windows"},
    {ID_HELP, "Display help for current task or command"},
    {ID_EDIT_COPY, "Copy the selection and put it on the Clipboard"},
    {ID_VIEW_TOOLBAR, "Show or hide the toolbar"},
    {ID_VIEW_STATUS_BAR, "Show or hide the status bar"},
    {ID_VIEW_SESSIONS, "Show or hide the list of connected clients"},
    {ID_LOGGING_ON, "Turns logging on or off"},
    {ID_LOG_GETS, "Logs all RETR commands - files retrieved from this host."},
    {ID_LOG_PUTS, "Logs all STOR commands - files sent to this host"},
    {ID_LOG_LOGINS, "Records all Login attempts"},
    {ID_LOG_ANONYMOUS, "Records all Anonymous login attempts"},
    {ID_LOG_COMMANDS, "Records all commands sent by the remote client"},
    {ID_LOGFILE, "Selects file where logging information is stored."},
    {ID_SECURITY, "Add, delete or change users' details/passwords"},
    {ID_GREEDY, "Makes PUT take up more processor time - makes Windows slower"},
};

} // namespace

// A linear search that returns its own converted copy. ID_GREETING has no entry and gives an empty
// text, which the main window turns into a blank prompt.
QString LoadString(unsigned id) {
    for (const StringEntry& s : kStrings)
        if (s.id == id) return QString::fromUtf8(s.text);
    return QString();
}

// Rows belong to the nearest popup row above them, so moving a row can move it to another menu.
// The letter after "&" should be unique within its popup: Greeting takes G, so Greedy uses R. The
// "\tCtrl+C" is only shown; the key itself works through kAccelerators.
const MenuEntry kMainMenu[] = {
    {"&File", nullptr, 0},
    {nullptr, "&Security", ID_SECURITY},
    {nullptr, "&Greeting", ID_GREETING},
    {nullptr, "G&reedy", ID_GREEDY},
    {nullptr, nullptr, 0},
    {nullptr, "E&xit", ID_APP_EXIT},
    {"&Edit", nullptr, 0},
    {nullptr, "&Copy\tCtrl+C", ID_EDIT_COPY},
    {"&View", nullptr, 0},
    {nullptr, "&Status Bar", ID_VIEW_STATUS_BAR},
    {nullptr, "S&essions", ID_VIEW_SESSIONS},
    {"&Logging", nullptr, 0},
    {nullptr, "Logging &On", ID_LOGGING_ON},
    {nullptr, "Log&file", ID_LOGFILE},
    {nullptr, nullptr, 0},
    {nullptr, "&Gets", ID_LOG_GETS},
    {nullptr, "&Puts", ID_LOG_PUTS},
    {nullptr, "&Logins", ID_LOG_LOGINS},
    {nullptr, "&Anonymous", ID_LOG_ANONYMOUS},
    {nullptr, "&Commands", ID_LOG_COMMANDS},
    {"&Help", nullptr, 0},
    {nullptr, "&Index", ID_HELP_INDEX},
    {nullptr, "&Using Help", ID_HELP_USING},
    {nullptr, nullptr, 0},
    {nullptr, "&About LODAN...", ID_APP_ABOUT},
};
const int kMainMenuCount = int(sizeof kMainMenu / sizeof kMainMenu[0]);

// Each row becomes a shortcut of its own, so two keys may name one command, as both Copy keys do.
// A command needs no menu entry to have a key: ID_HELP is reached by F1 alone.
const AcceleratorEntry kAccelerators[] = {
    {Qt::CTRL | Qt::Key_C, ID_EDIT_COPY},
    {Qt::CTRL | Qt::Key_Insert, ID_EDIT_COPY},
    {QKeyCombination(Qt::Key_F1), ID_HELP},
};
const int kAcceleratorCount = int(sizeof kAccelerators / sizeof kAccelerators[0]);
