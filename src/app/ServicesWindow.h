// The "Services" child window: every row of the service table with its on-air state, read-only.
#pragma once

#include <QColor>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "services/ServiceTable.h"

namespace App {

class ServicesWindow : public QWidget {
    Q_OBJECT

  public:
    enum Column { ColumnLabel, ColumnKind, ColumnUnit, ColumnOnAir, ColumnState, ColumnGuid };
    static constexpr int kColumns = 6;

    // Becomes the table's change listener until it goes; the table must outlive the window.
    explicit ServicesWindow(Services::ServiceTable& table, QWidget* parent = nullptr);
    ~ServicesWindow() override;

    QSize sizeHint() const override;

    QTableWidget* View() const { return view_; }
    // The line showing the service row, or -1 when the row is not listed.
    int LineOfRow(int row) const;

    // The light of a state: green at home, amber on another source, red for unknown content.
    static QColor StateColour(int16_t switchState);
    static QString StateText(int16_t switchState);

  private:
    void OnRowChanged(int row);
    // Shows what changed since the last call: the changed lines, or everything again when a
    // row came into use (lines follow the table's row order).
    void ShowChanges();
    void Rebuild();
    void ShowLine(int line, const Services::ServiceEntry& entry);

    Services::ServiceTable& table_;
    QTableWidget* view_;
    // The table reports changes in the middle of its own updates (a re-import reports every
    // row); they are collected and shown once control is back in the event loop.
    QTimer showTimer_;
    std::vector<int> changedRows_;
    std::vector<int> lineOfRow_;  // service row -> line, -1 when not listed
};

}  // namespace App
