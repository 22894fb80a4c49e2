// A combo box with an edit field and a sorted drop-down list, with the
// window system's notion of the selected list entry: set by picking an entry
// (or by SelectString), highlighted again when the list drops down, and
// cleared by typing.  No completion, nothing added to the list by Enter
// (Enter belongs to the dialog's default button).
#pragma once
#include <QComboBox>

class CComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CComboBox(QWidget* parent = nullptr);

    // Adds at the sorted place (case ignored); returns the index.
    int AddString(const QString& text);
    void DeleteString(int index);
    // Index of the entry equal to text, case ignored; -1 when none.
    int FindStringExact(const QString& text) const;
    // Index of the first entry that begins with prefix, case ignored; -1 when none.
    int FindString(const QString& prefix) const;
    // Selects the first entry that begins with prefix and puts its text into
    // the edit field; -1 (nothing changed) when none does.
    int SelectString(const QString& prefix);
    int GetCurSel() const { return selection; }
    QString GetLBText(int index) const { return itemText(index); }
    // The edit field; setting it leaves no entry selected.
    QString GetWindowText() const { return currentText(); }
    void SetWindowText(const QString& text);

    void showPopup() override;
    void hidePopup() override;

signals:
    // Before the list opens.
    void dropDown();
    // After the list closed, once a pick made in it has been applied.
    void closeUp();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int selection = -1;
    bool dropped = false;
};
