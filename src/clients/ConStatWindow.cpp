// The Connection Status window. It only shows the client table; it holds no rules.
#include "clients/ConStatWindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace Clients {

// Builds a grid holding a number, a light and a peer label for slots 1 to 64, and keeps it in step
// with a client table by polling. The constructor creates the widgets, files pointers to them by
// slot number and starts a timer whose timeouts run Refresh. Refresh reads the table through a
// const reference kept from construction, so the table must outlive the window. Element 0 of the
// widget arrays stays null, which is why loops over them start at 1.
StatusLight::StatusLight(QWidget* parent) : QWidget(parent) {
    setFixedSize(kSide, kSide);
}

void StatusLight::SetFilled(bool filled) {
    // Refresh calls this for all 64 lights on every timeout, so an unchanged state must not cause
    // a repaint.
    if (filled_ == filled)
        return;
    filled_ = filled;
    update();
}

void StatusLight::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, kBorderWidth));
    painter.setBrush(filled_ ? QBrush(Qt::green) : QBrush(Qt::NoBrush));
    // The pen is centred on the rectangle's edge; pulling each side in by 1 pixel (2 / 2) keeps
    // the whole border inside the widget.
    const int half = kBorderWidth / 2;
    painter.drawRect(rect().adjusted(half, half, -half, -half));
}

ConStatWindow::ConStatWindow(const ClientTable& clients, QWidget* parent)
    : QWidget(parent), clients_(clients) {
    setObjectName(QStringLiteral("frmConStat"));
    setWindowTitle(QStringLiteral("Connection Status"));

    fraConnections = new QGroupBox(QStringLiteral("Active Client Connections"), this);
    auto* grid = new QGridLayout(fraConnections);
    grid->setHorizontalSpacing(6);
    QFont bold = font();
    bold.setBold(true);
    // Slots 1..16 in the first column, 17..32 in the second, and so on.
    for (int slot = 1; slot <= ClientTable::kSlots; ++slot) {
        // Slot 17 gives row 16 % 16 = 0 and column 16 / 16 = 1; slot 64 gives row 15, column 3.
        const int row = (slot - 1) % kRowsPerColumn;
        const int column = (slot - 1) / kRowsPerColumn;
        auto* number = new QLabel(QString::number(slot), fraConnections);
        number->setObjectName(QStringLiteral("lblCon(%1)").arg(slot));
        number->setFont(bold);
        number->setFrameShape(QFrame::Box);
        number->setAlignment(Qt::AlignCenter);
        number->setMinimumWidth(number->fontMetrics().horizontalAdvance(QStringLiteral("88")) + 8);
        auto* light = new StatusLight(fraConnections);
        light->setObjectName(QStringLiteral("shpCon(%1)").arg(slot));
        auto* peer = new QLabel(fraConnections);
        peer->setObjectName(QStringLiteral("lblIP(%1)").arg(slot));
        peer->setMinimumWidth(
            peer->fontMetrics().horizontalAdvance(QStringLiteral("255.255.255.255/65535")));
        // A slot column spans three grid columns, so slot 17 uses grid columns 3, 4 and 5.
        grid->addWidget(number, row, column * 3);
        grid->addWidget(light, row, column * 3 + 1);
        grid->addWidget(peer, row, column * 3 + 2);
        lblCon[slot] = number;
        shpCon[slot] = light;
        lblIP[slot] = peer;
    }

    cmdClose = new QPushButton(QStringLiteral("Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fraConnections);
    layout->addLayout(buttons);

    timeCon.setObjectName(QStringLiteral("timeCon"));
    timeCon.setInterval(kRefreshMs);
    connect(&timeCon, &QTimer::timeout, this, &ConStatWindow::Refresh);
    timeCon.start();
    // Fills the grid at once, as the first timeout comes 500 ms later.
    Refresh();
}

void ConStatWindow::Refresh() {
    for (int slot = 1; slot <= ClientTable::kSlots; ++slot) {
        const ClientSlot& s = clients_.Slot(slot);
        // A free slot gives an empty text, which wipes the peer of its last client.
        const QString text = s.InUse ? QString::fromLatin1(s.RemoteIp) + QLatin1Char('/') +
                                           QString::number(s.RemotePort)
                                     : QString();
        if (lblIP[slot]->text() != text)
            lblIP[slot]->setText(text);
        shpCon[slot]->SetFilled(s.InUse);
    }
}

}  // namespace Clients
