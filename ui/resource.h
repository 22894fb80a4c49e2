// Numbers of the program's resources: commands, strings, dialogs, controls.
#pragma once

// These numbers join the tables to the widgets: a command id selects the router's action and the
// menu prompt, and its decimal text becomes the object name of the menu item. Control ids name the
// dialog widgets in the same way. Dialog and control numbers overlap, as IDD_GREETING and
// IDC_CLOSE are both 109, so a number alone does not tell which kind it is.
constexpr unsigned IDR_MAINFRAME = 2;

// Commands of the menu and the keys.
constexpr unsigned ID_LOGGING_ON = 32769;
constexpr unsigned ID_LOG_GETS = 32770;
constexpr unsigned ID_LOG_PUTS = 32771;
constexpr unsigned ID_LOG_LOGINS = 32772;
constexpr unsigned ID_LOG_ANONYMOUS = 32773;
constexpr unsigned ID_LOG_COMMANDS = 32774;
constexpr unsigned ID_LOGFILE = 32775;
constexpr unsigned ID_SECURITY = 32776;
constexpr unsigned ID_GREETING = 32777;
constexpr unsigned ID_GREEDY = 32778;
// Names both the menu item and the view, each with object name "32779", so a lookup by name must
// also give the type.
constexpr unsigned ID_VIEW_SESSIONS = 32779;
constexpr unsigned ID_EDIT_COPY = 57634;
constexpr unsigned ID_APP_ABOUT = 57664;
constexpr unsigned ID_APP_EXIT = 57665;
constexpr unsigned ID_HELP_INDEX = 57666;
constexpr unsigned ID_HELP_USING = 57667;
constexpr unsigned ID_CONTEXT_HELP = 57668;
constexpr unsigned ID_HELP = 57669;
constexpr unsigned ID_VIEW_TOOLBAR = 59392;
constexpr unsigned ID_VIEW_STATUS_BAR = 59393;

// Strings of the framework.
constexpr unsigned AFX_IDS_APP_TITLE = 57344;
constexpr unsigned AFX_IDS_IDLEMESSAGE = 57345;
constexpr unsigned AFX_IDS_HELPMODEMESSAGE = 57346;
constexpr unsigned ID_INDICATOR_EXT = 59136;
// CAPS, NUM and SCRL are the indicators that get a pane in the main window's status bar.
constexpr unsigned ID_INDICATOR_CAPS = 59137;
constexpr unsigned ID_INDICATOR_NUM = 59138;
constexpr unsigned ID_INDICATOR_SCRL = 59139;
constexpr unsigned ID_INDICATOR_OVR = 59140;
constexpr unsigned ID_INDICATOR_REC = 59141;

// Dialogs.
constexpr unsigned IDD_SECURITY = 105;
constexpr unsigned IDD_GREETING = 109;
constexpr unsigned IDD_ABOUTBOX = 110;

// Controls of the Security Settings dialog.
constexpr unsigned IDC_USERNAME = 101;
constexpr unsigned IDC_PASSWORD = 103;
constexpr unsigned IDC_VERIFY = 104;
constexpr unsigned IDC_ALLOW_ANON = 106;
constexpr unsigned IDC_HOME = 107;
constexpr unsigned IDC_RESTRICT = 108;
constexpr unsigned IDC_CLOSE = 109;
constexpr unsigned IDC_ADDALTER = 110;
constexpr unsigned IDC_DELETE = 111;
constexpr unsigned IDC_SECURE = 112;
// The greeting dialog's edit control.
constexpr unsigned IDC_GREETING_TEXT = 113;
