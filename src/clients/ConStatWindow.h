// frmConStat: the "Connection Status" window, one row per client slot with its peer and a light
// that is lit while the slot is in use.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <array>

#include "clients/ClientTable.h"

namespace Clients {

// shpCon(N): a small square with a border of width 2, filled green when lit.
class StatusLight : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kSide = 12;
    static constexpr int kBorderWidth = 2;

    explicit StatusLight(QWidget* parent = nullptr);
    void SetFilled(bool filled);
    bool IsFilled() const { return filled_; }
    QSize sizeHint() const override { return {kSide, kSide}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool filled_ = false;
};

class ConStatWindow : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kRefreshMs = 500;
    static constexpr int kColumns = 4;
    static constexpr int kRowsPerColumn = ClientTable::kSlots / kColumns;

    explicit ConStatWindow(const ClientTable& clients, QWidget* parent = nullptr);

    // Handler of timeCon: shows every slot as the table has it now.
    void Refresh();

    QGroupBox* fraConnections = nullptr;
    std::array<QLabel*, ClientTable::kSlots + 1> lblCon{};  // 1..64
    std::array<StatusLight*, ClientTable::kSlots + 1> shpCon{};
    std::array<QLabel*, ClientTable::kSlots + 1> lblIP{};
    QPushButton* cmdClose = nullptr;
    QTimer timeCon;

  private:
    const ClientTable& clients_;
};

}  // namespace Clients
