// View > Sessions: one row per connected client (number, address and port,
// user, state, connected since), refreshed from the session list by a timer
// while the view is shown and not at all while it is hidden.  A refresh
// copies the rows and tells the table which changed; only the rows on the
// screen are drawn.
#pragma once
#include <vector>

#include <QTableView>
#include <QTimer>

#include "server/session_table.h"

class SessionsModel;

class CSessionsView : public QTableView {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 500;
    enum Column { kNumber, kPeer, kUser, kState, kConnected, kColumnCount };

    explicit CSessionsView(QWidget* parent);
    ~CSessionsView() override;

    // Takes the session list's rows now.
    void Refresh();
    bool Refreshing() const { return timer.isActive(); }
    // The text a cell shows (empty beyond the rows).
    QString CellText(int row, int column) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    SessionsModel* rows;
    QTimer timer;
};

// The state column's text: "greeting", "logged in", or
// "transfer: <file> <sending|receiving|listing> <n> bytes <rate>".
QString SessionStateText(const SessionRow& row);

// The frame's sessions view (a child of its client area); null when none.
CSessionsView* SessionsViewOf(QWidget* frame);
// View > Sessions: shows the view, or hides it.
void ToggleSessionsView(QWidget* frame);
bool SessionsViewShown(QWidget* frame);
