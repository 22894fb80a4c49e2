/*
 * Shows a copy of the session list in a table whose model holds two vectors: the rows on display
 * and a second one for the next copy. Showing the view refreshes it at once and starts the timer;
 * hiding it stops the timer. A refresh fills the second vector, swaps the two and signals only the
 * differences, and the table then asks for the text of the cells it needs. The functions at the
 * end find the view through its frame, so callers need not keep a pointer to it.
 */
#include "ui/sessions_view.h"

#include <algorithm>

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHeaderView>

namespace {

// The order must follow the Column enum, whose values index this array and kWidestTexts.
const char* const kHeadings[CSessionsView::kColumnCount] = {"Session", "Client", "User", "State",
                                                             "Connected since"};
// Each column is as wide as its widest usual text; the state takes the width left.
const char* const kWidestTexts[CSessionsView::kColumnCount] = {"Session", "255.255.255.255:65535",
                                                                "anonymous", "", "00/00/00 00:00:00"};
constexpr int kCellPadding = 12;

// Indexed by the distance from SessionState::sending, so the order must match the enum's transfer
// states.
const char* const kTransferVerbs[] = {"sending", "receiving", "listing"};

// A time of 0 ms counts as 1 to avoid dividing by zero. For 3000000 bytes in 2000 ms the rate is
// 1500000 a second, shown as "1.4 MB/s"; below 1024 the fraction is cut off.
QString RateText(uint64_t bytes, uint64_t ms) {
    double perSecond = double(bytes) * 1000.0 / double(ms ? ms : 1);
    if (perSecond < 1024) return QStringLiteral("%1 B/s").arg(qint64(perSecond));
    if (perSecond < 1024.0 * 1024) return QStringLiteral("%1 KB/s").arg(perSecond / 1024, 0, 'f', 1);
    return QStringLiteral("%1 MB/s").arg(perSecond / (1024.0 * 1024), 0, 'f', 1);
}

} // namespace

// States other than greeting and loggedIn are treated as transfers. Sending a.txt with 2048 bytes
// after 1000 ms gives "transfer: a.txt sending 2048 bytes 2.0 KB/s"; with an empty path the name
// and its blank are left out.
QString SessionStateText(const SessionRow& row) {
    switch (row.state) {
    case SessionState::greeting: return QStringLiteral("greeting");
    case SessionState::loggedIn: return QStringLiteral("logged in");
    default: break;
    }
    QString text = QStringLiteral("transfer: ");
    if (row.path[0]) text += QString::fromUtf8(row.path) + QLatin1Char(' ');
    text += QLatin1String(kTransferVerbs[int(row.state) - int(SessionState::sending)]);
    return text + QStringLiteral(" %1 bytes ").arg(row.bytes) + RateText(row.bytes, row.transferMs);
}

// The rows of the last refresh; each refresh swaps in a fresh copy, reporting
// the rows added or removed at the end and the change of the others.
class SessionsModel : public QAbstractTableModel {
public:
    explicit SessionsModel(QObject* parent) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        // The table is flat: a valid parent is a cell, and cells have no rows beneath them.
        return parent.isValid() ? 0 : int(rows.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : CSessionsView::kColumnCount;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) return QVariant();
        return Text(index.row(), index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return QVariant();
        return section >= 0 && section < CSessionsView::kColumnCount ? QString::fromUtf8(kHeadings[section])
                                                                     : QVariant();
    }

    QString Text(int r, int column) const {
        // CellText passes its row in unchecked, so the range is tested here and a row beyond the
        // list gives an empty text.
        if (r < 0 || size_t(r) >= rows.size()) return QString();
        const SessionRow& row = rows[size_t(r)];
        switch (column) {
        case CSessionsView::kNumber: return QString::number(row.sessionNumber);
        case CSessionsView::kPeer: {
            char peer[kPeerTextSize];
            PeerText(row.peer, peer);
            return QString::fromLatin1(peer);
        }
        case CSessionsView::kUser: return QString::fromUtf8(row.userName);
        case CSessionsView::kState: return SessionStateText(row);
        case CSessionsView::kConnected:
            return QDateTime::fromSecsSinceEpoch(row.connectedAt).toString(QStringLiteral("MM/dd/yy HH:mm:ss"));
        default: return QString();
        }
    }

    void Refresh() {
        // The vectors keep their capacity: rows are allocated only as the list grows.
        fresh.resize(SessionRowCount());
        // The list can change between the count and the copy, so the vector is cut to the number
        // of rows really filled. Sessions beyond the counted size wait for the next refresh.
        fresh.resize(FillSessionRows(fresh.data(), fresh.size()));
        int before = int(rows.size()), after = int(fresh.size());
        if (after < before) {
            // From 5 rows to 3, rows 3 and 4 are reported as removed, whichever sessions ended;
            // those that moved up show as changed rows below. The swap must lie between the begin
            // and end calls, where Qt expects the row count to change.
            beginRemoveRows(QModelIndex(), after, before - 1);
            rows.swap(fresh);
            endRemoveRows();
        } else if (after > before) {
            beginInsertRows(QModelIndex(), before, after - 1);
            rows.swap(fresh);
            endInsertRows();
        } else {
            rows.swap(fresh);
        }
        // Only the rows that show something else are repainted: idle sessions cost nothing.
        int kept = std::min(before, after);
        for (int r = 0; r < kept;) {
            // After the swap fresh holds the previous rows, so this compares what is shown now
            // with what was shown before.
            if (SameSessionRow(rows[size_t(r)], fresh[size_t(r)])) {
                ++r;
                continue;
            }
            // Neighbouring changes share one signal: if rows 2, 3 and 4 differ, it covers rows 2
            // to 4 in all columns.
            int first = r;
            while (r < kept && !SameSessionRow(rows[size_t(r)], fresh[size_t(r)])) ++r;
            emit dataChanged(index(first, 0), index(r - 1, CSessionsView::kColumnCount - 1));
        }
    }

private:
    std::vector<SessionRow> rows;
    std::vector<SessionRow> fresh;
};

CSessionsView::CSessionsView(QWidget* parent) : QTableView(parent), rows(new SessionsModel(this)) {
    setModel(rows);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);   // a long path keeps its file name and the rate in view
    verticalHeader()->hide();
    // Rows of one height, known without measuring them: a thousand rows cost
    // no more to lay out than the ones on the screen.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    for (int c = 0; c < kColumnCount; ++c) {
        int text = fontMetrics().horizontalAdvance(QString::fromLatin1(kWidestTexts[c]));
        int heading = horizontalHeader()->fontMetrics().horizontalAdvance(QString::fromUtf8(kHeadings[c]));
        setColumnWidth(c, std::max(text, heading) + kCellPadding);
    }
    // Set after the loop, this replaces the measured width of the state column with whatever the
    // others leave over.
    horizontalHeader()->setSectionResizeMode(kState, QHeaderView::Stretch);
    timer.setInterval(kRefreshMs);
    connect(&timer, &QTimer::timeout, this, &CSessionsView::Refresh);
}

CSessionsView::~CSessionsView() = default;

void CSessionsView::Refresh() { rows->Refresh(); }

QString CSessionsView::CellText(int row, int column) const { return rows->Text(row, column); }

void CSessionsView::showEvent(QShowEvent* event) {
    // Refreshing before the timer starts avoids showing old rows for the first 500 ms.
    Refresh();
    timer.start();
    QTableView::showEvent(event);
}

void CSessionsView::hideEvent(QHideEvent* event) {
    timer.stop();
    QTableView::hideEvent(event);
}

CSessionsView* SessionsViewOf(QWidget* frame) { return frame ? frame->findChild<CSessionsView*>() : nullptr; }

void ToggleSessionsView(QWidget* frame) {
    // isHidden looks at the view's own setting, so the toggle also works while the frame is not
    // visible.
    if (CSessionsView* view = SessionsViewOf(frame)) view->setVisible(view->isHidden());
}

bool SessionsViewShown(QWidget* frame) {
    CSessionsView* view = SessionsViewOf(frame);
    return view && !view->isHidden();
}
