// The Services window: a table of the service rows, redrawn as the service table reports changes.
#include "app/ServicesWindow.h"

#include <QHeaderView>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

namespace App {

namespace {

constexpr int kLightSize = 12;
constexpr int kInitialWidth = 820;
constexpr int kInitialHeight = 420;

const QColor kHomeColour(0x2e, 0xcc, 0x40);
const QColor kOtherColour(0xff, 0xb0, 0x00);
const QColor kUnknownColour(0xe0, 0x30, 0x30);
const QColor kNoStateColour(0x80, 0x80, 0x80);

// The system's texts are 8-bit bytes, one character each.
QString Text(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}

// A kind without a name here is shown as its number, so the row still appears in the table.
QString KindText(int16_t kind) {
    switch (kind) {
        case Services::KindNmx:
            return QStringLiteral("NMX");
        case Services::KindConductor:
            return QStringLiteral("Conductor");
        default:
            return QString::number(kind);
    }
}

QIcon Light(const QColor& colour) {
    QPixmap pixmap(kLightSize, kLightSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour.darker(160), 1));
    painter.setBrush(colour);
    // The half-pixel inset keeps the one-pixel outline inside the pixmap: with a size of 12 the
    // ellipse runs from 0.5 to 11.5, and the pen covers 0 to 12.
    painter.drawEllipse(QRectF(0.5, 0.5, kLightSize - 1, kLightSize - 1));
    return QIcon(pixmap);
}

}  // namespace

// The listener only queues row numbers, so the first Rebuild has to fill the table and lineOfRow_
// itself; until then LineOfRow answers -1 for every row.
ServicesWindow::ServicesWindow(Services::ServiceTable& table, QWidget* parent)
    : QWidget(parent), table_(table), view_(new QTableWidget(this)) {
    setObjectName(QStringLiteral("frmServices"));
    setWindowTitle(QStringLiteral("Services"));
    view_->setObjectName(QStringLiteral("grdServices"));
    view_->setColumnCount(kColumns);
    view_->setHorizontalHeaderLabels({QStringLiteral("Label"), QStringLiteral("Kind"),
                                      QStringLiteral("Unit"), QStringLiteral("On Air"),
                                      QStringLiteral("State"), QStringLiteral("GUID")});
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->verticalHeader()->setVisible(false);
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->setWordWrap(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(view_);
    resize(kInitialWidth, kInitialHeight);

    // Single shot with a zero interval: however many rows are reported in one go, ShowChanges runs
    // once, when the event loop is next reached.
    showTimer_.setSingleShot(true);
    showTimer_.setInterval(0);
    connect(&showTimer_, &QTimer::timeout, this, &ServicesWindow::ShowChanges);
    table_.SetChangeListener([this](int row) { OnRowChanged(row); });
    Rebuild();
}

ServicesWindow::~ServicesWindow() {
    // The table lives on; it must not call into a window that has gone.
    table_.SetChangeListener({});
}

// MDIMain::OpenChild calls adjustSize on the frame, which goes by size hints; the resize in the
// constructor would not be enough to keep this size.
QSize ServicesWindow::sizeHint() const {
    return {kInitialWidth, kInitialHeight};
}

// lineOfRow_ has the table's length as of the last Rebuild. A row added since lies past its end
// and gives -1, which makes ShowChanges rebuild if that row is in use.
int ServicesWindow::LineOfRow(int row) const {
    if (row < 0 || row >= static_cast<int>(lineOfRow_.size()))
        return -1;
    return lineOfRow_[static_cast<size_t>(row)];
}

// Must stay in step with StateText: a state outside the three named ones gets the grey light here
// and its plain number there.
QColor ServicesWindow::StateColour(int16_t switchState) {
    switch (switchState) {
        case Services::StateHome:
            return kHomeColour;
        case Services::StateOther:
            return kOtherColour;
        case Services::StateUnknown:
            return kUnknownColour;
        default:
            return kNoStateColour;
    }
}

QString ServicesWindow::StateText(int16_t switchState) {
    switch (switchState) {
        case Services::StateHome:
            return QStringLiteral("home");
        case Services::StateOther:
            return QStringLiteral("other source");
        case Services::StateUnknown:
            return QStringLiteral("unknown");
        default:
            return QString::number(switchState);
    }
}

// Duplicates are kept: a row reported twice is drawn twice from the same current entry, which does
// no harm.
void ServicesWindow::OnRowChanged(int row) {
    changedRows_.push_back(row);
    if (!showTimer_.isActive())
        showTimer_.start();
}

void ServicesWindow::ShowChanges() {
    std::vector<int> rows;
    // The swap empties the member before any drawing, so a row reported meanwhile waits for the
    // next run instead of changing the list being walked.
    rows.swap(changedRows_);
    for (const int row : rows) {
        // Only the row number was stored, so it is checked against the table as it is now, not as
        // it was when reported.
        if (row < 0 || row >= table_.RowCount())
            continue;
        const Services::ServiceEntry& entry = table_.Row(row);
        const int line = LineOfRow(row);
        // A row that came into use (or, never seen so far, went out of it) changes the lines.
        if ((line < 0) == entry.InUse) {
            // Rebuild reads every row afresh, so the rest of the collected rows can be dropped.
            Rebuild();
            return;
        }
        if (line >= 0)
            ShowLine(line, entry);
    }
}

// Numbers the rows in use without gaps, then draws them. With rows 0, 2 and 3 of four in use,
// lineOfRow_ becomes 0, -1, 1, 2 and the view gets three lines.
void ServicesWindow::Rebuild() {
    lineOfRow_.assign(static_cast<size_t>(table_.RowCount()), -1);
    int lines = 0;
    for (int row = 0; row < table_.RowCount(); ++row)
        if (table_.Row(row).InUse)
            lineOfRow_[static_cast<size_t>(row)] = lines++;
    // The lines must exist before ShowLine runs, since setItem ignores cells outside the view; a
    // smaller count also deletes the items of the lines cut off.
    view_->setRowCount(lines);
    for (int row = 0; row < table_.RowCount(); ++row)
        if (const int line = lineOfRow_[static_cast<size_t>(row)]; line >= 0)
            ShowLine(line, table_.Row(row));
}

// Overwrites the whole line, because after a Rebuild it may hold the texts of another service row.
// Existing items are reused, and new ones belong to the view after setItem.
void ServicesWindow::ShowLine(int line, const Services::ServiceEntry& entry) {
    const auto set = [&](int column, const QString& text) {
        QTableWidgetItem* item = view_->item(line, column);
        if (!item) {
            item = new QTableWidgetItem;
            view_->setItem(line, column, item);
        }
        item->setText(text);
        return item;
    };
    set(ColumnLabel, Text(entry.Label));
    set(ColumnKind,
        KindText(entry.Kind) + (entry.SourceOnly ? QStringLiteral(" (source)") : QString()));
    set(ColumnUnit, QString::number(entry.Unit))->setTextAlignment(Qt::AlignCenter);
    set(ColumnOnAir, Text(entry.OnAirLabel));
    QTableWidgetItem* state = set(ColumnState, StateText(entry.SwitchState));
    state->setIcon(Light(StateColour(entry.SwitchState)));
    // The icon holds nothing but pixels; the colour is stored beside it so that it can be read
    // back from the item.
    state->setData(Qt::UserRole, StateColour(entry.SwitchState));
    set(ColumnGuid, Text(entry.ServiceGuid));
}

}  // namespace App
