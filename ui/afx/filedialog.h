// The open and save file dialogs with the window system's conventions: a
// filter text "description|patterns|...||", a default extension, an initial
// file name (a name with wildcards is a filter), and the OFN_ flags below.
#pragma once
#include <QString>
#include <QStringList>

class QWidget;

constexpr unsigned OFN_READONLY = 0x0001;
constexpr unsigned OFN_OVERWRITEPROMPT = 0x0002;
constexpr unsigned OFN_HIDEREADONLY = 0x0004;   // there is no read-only box to hide
constexpr unsigned OFN_PATHMUSTEXIST = 0x0800;
constexpr unsigned OFN_FILEMUSTEXIST = 0x1000;

// "FTP Log files (*.ftp)|*.ftp|All Files (*.*)|*.*||" as name filters;
// "*.*" (every file, with or without a dot) becomes "*".
QStringList NameFiltersOf(const char* filter);

class CFileDialog {
public:
    CFileDialog(bool openFileDialog, const char* defExt, const char* fileName, unsigned flags,
                const char* filter, QWidget* parent = nullptr);
    // IDOK with a file chosen, IDCANCEL otherwise.
    int DoModal();
    // The chosen file's full path, and its name without the directory.
    QString GetPathName() const { return pathName; }
    QString GetFileName() const;

private:
    bool open;
    QString defExt, fileName, pathName;
    unsigned flags;
    QStringList filters;
    QWidget* parent;
};
