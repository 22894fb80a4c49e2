// The program's help text (compiled into the program) in a help window of
// its own beside the main window.  Topics are anchors of the text: "index"
// (the contents), "using" (how to use the help window), "main" (the main
// window, the topic of F1).
#pragma once

class QString;
class QWidget;

void OpenHelp(QWidget* owner, const QString& topic);
// The help window, once opened (null before).
QWidget* HelpWindow();
