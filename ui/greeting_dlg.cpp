/*
 * Lets the operator edit the greeting and warns while typing about what would be lost. The
 * constructor places the controls; DoDataExchange moves the text between edit and the text member,
 * so text has to be set before DoModal and holds the new greeting after IDOK. A change in the
 * editor runs SplitGreeting without an output, and its result picks the note.
 */
#include "ui/greeting_dlg.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ui/afx/ddx.h"
#include "ui/greeting_text.h"
#include "ui/resource.h"

namespace {

// The template's 109 units of height, and one row for the note.
const DialogTemplate kGreetingDialog = {"Greeting Message Update", 347, 121, "MS Sans Serif", 8};

QLabel* Text(const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

CGreetingDlg::CGreetingDlg(QWidget* parent) : CDialog(kGreetingDialog, parent) {
    setObjectName(QString::number(IDD_GREETING));
    // OK is placed first, so it is the first tab stop and DoModal gives the focus to it, not to
    // the editor.
    QPushButton* ok = Place(new QPushButton(QStringLiteral("OK")), 293, 4, 50, 14);
    ok->setObjectName(QString::number(IDOK));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    QPushButton* cancel = Place(new QPushButton(QStringLiteral("Cancel")), 293, 22, 50, 14);
    cancel->setObjectName(QString::number(IDCANCEL));
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    edit = Place(new QPlainTextEdit, 3, 23, 281, 78);
    edit->setObjectName(QString::number(IDC_GREETING_TEXT));
    // Without wrapping, a row on the screen is one line of the greeting.
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Otherwise Tab would type a tab character instead of moving on.
    edit->setTabChangesFocus(true);
    // UpdateNote uses note, which is created further down, so the editor's text must not change
    // before that. Showing a non-empty text from OnInitDialog fires this signal and brings the
    // note up to date at the start.
    connect(edit, &QPlainTextEdit::textChanged, this, &CGreetingDlg::UpdateNote);
    Place(Text("Enter the text of your greeting message below.  Press OK when done."), 6, 7, 230, 8);
    QLabel* hint = Place(Text("Hint - don't make the message too long - some people have slow links!"),
                         294, 46, 46, 52);
    hint->setWordWrap(true);
    note = Place(Text(""), 6, 106, 335, 10);
    note->setObjectName(QStringLiteral("note"));
}

// No length check follows: an overlong greeting is accepted here, and the note is the dialog's
// only warning.
void CGreetingDlg::DoDataExchange(CDataExchange* dx) { DDX_Text(dx, edit, text); }

void CGreetingDlg::UpdateNote() {
    std::string typed = edit->toPlainText().toStdString();
    GreetingFit fit = SplitGreeting(typed, nullptr);
    QString message;
    if (fit.dropped && fit.cut)
        message = QStringLiteral("Only the first 10 lines are kept, and longer lines are cut at 195 characters.");
    else if (fit.dropped)
        message = QStringLiteral("Only the first 10 lines are kept; the lines after them are dropped.");
    else if (fit.cut)
        message = QStringLiteral("Lines longer than 195 characters are cut at 195.");
    note->setText(message);
}
