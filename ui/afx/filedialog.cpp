/*
 * Runs Qt's file dialog under the OFN_ flags. CFileDialog turns its filter text into Qt name
 * filters when constructed, and DoModal builds a FileDialog from the stored settings, runs it and
 * keeps the chosen path. FileDialog steps in when the operator accepts: a name that breaks a
 * flag's rule gets a message and the dialog stays open.
 */
#include "ui/afx/filedialog.h"

#include <QFileDialog>
#include <QFileInfo>

#include "ui/afx/dialog.h"
#include "ui/afx/msgbox.h"

namespace {

bool HasWildcards(const QString& text) {
    return text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?'));
}

// Holds the operator in the dialog while the chosen name breaks a flag's rule.
class FileDialog : public QFileDialog {
public:
    FileDialog(QWidget* parent, unsigned flags) : QFileDialog(parent), flags(flags) {}

    void accept() override {
        QStringList files = selectedFiles();
        QString typed = files.isEmpty() ? QString() : files.first();
        // Directories and wildcard names skip the check and go on to the base class, since they do
        // not name a single file.
        if (!typed.isEmpty() && !HasWildcards(typed) && !QFileInfo(typed).isDir() &&
            !Allowed(QFileInfo(typed)))
            return;
        QFileDialog::accept();
    }

private:
    unsigned flags;

    bool Allowed(const QFileInfo& file) {
        // OFN_FILEMUSTEXIST brings the directory test with it, so a missing directory is reported
        // as such and not as a missing file.
        if ((flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !QFileInfo(file.absolutePath()).isDir()) {
            AfxMessageBox(QStringLiteral("%1\nPath does not exist.\nPlease verify the correct path was given.")
                              .arg(file.filePath()),
                          MB_ICONEXCLAMATION);
            return false;
        }
        if ((flags & OFN_FILEMUSTEXIST) && !file.exists()) {
            AfxMessageBox(QStringLiteral("%1\nFile not found.\nPlease verify the correct filename was given.")
                              .arg(file.filePath()),
                          MB_ICONEXCLAMATION);
            return false;
        }
        return true;
    }
};

} // namespace

QStringList NameFiltersOf(const char* filter) {
    QStringList parts = QString::fromUtf8(filter ? filter : "").split(QLatin1Char('|'));
    QStringList result;
    // Parts are taken in pairs. "Logs|*.log||" splits into "Logs", "*.log", "" and "", so the
    // second pair is empty and ends the list; a last description with no pattern part after it is
    // ignored.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i], patterns = parts[i + 1];
        if (description.isEmpty() && patterns.isEmpty()) break;
        QStringList list = patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : list) {
            p = p.trimmed();
            if (p == QLatin1String("*.*")) p = QStringLiteral("*");
        }
        // Qt reads the patterns from the parentheses, separated by spaces. "All Files (*.*)" with
        // "*.*" becomes "All Files (*)"; "Logs" with "*.log;*.txt" becomes "Logs (*.log *.txt)".
        QString shown = QLatin1Char('(') + list.join(QLatin1Char(' ')) + QLatin1Char(')');
        QString original = QLatin1Char('(') + patterns + QLatin1Char(')');
        if (description.contains(original))
            description.replace(original, shown);
        else
            description += QLatin1Char(' ') + shown;
        result << description;
    }
    return result;
}

CFileDialog::CFileDialog(bool openFileDialog, const char* defExt, const char* fileName,
                         unsigned flags, const char* filter, QWidget* parent)
    : open(openFileDialog), defExt(QString::fromUtf8(defExt ? defExt : "")),
      fileName(QString::fromUtf8(fileName ? fileName : "")), flags(flags),
      filters(NameFiltersOf(filter)), parent(parent) {}

QString CFileDialog::GetFileName() const { return QFileInfo(pathName).fileName(); }

int CFileDialog::DoModal() {
    FileDialog dialog(parent, flags);
    // The checks sit in FileDialog's accept, which can hold the operator only in Qt's own dialog.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowTitle(open ? QStringLiteral("Open") : QStringLiteral("Save As"));
    dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode((flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (!(flags & OFN_OVERWRITEPROMPT)) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // A wildcard extension would end up in the name of a new file.
    if (!defExt.isEmpty() && !HasWildcards(defExt)) dialog.setDefaultSuffix(defExt);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (!fileName.isEmpty()) dialog.selectFile(fileName);
    // A cancelled run returns before pathName is set, so a path from an earlier run remains.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return IDCANCEL;
    pathName = QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
    return IDOK;
}
