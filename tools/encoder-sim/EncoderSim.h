// An SCTE 104 encoder stand-in: listens, decodes the init request and the two private messages
// field by field onto standard output, and answers them the way the chosen mode says.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <memory>
#include <vector>

namespace EncoderSim {

enum class Mode {
    Normal,   // answers every message
    Silent,   // accepts and reads, never answers
    Close,    // closes every connection at once
    Refuse,   // does not listen, so connections are refused
    Split,    // answers one byte per write
    Join,     // sends the init response and the prepare answer together
    Unknown,  // answers with a well-framed message of an unknown type
    Garbage,  // answers the init request with a flood of bytes that frame as nothing
    Stall,    // listens with the smallest backlog and never accepts: once the backlog is
              // full, connection attempts neither succeed nor fail
};

struct Options {
    std::vector<QHostAddress> Addresses;
    quint16 Port = 5167;
    Mode Behaviour = Mode::Normal;
    int InitResult = 100;
};

// Largest message the stand-in gathers; anything claiming more is reported and dropped.
inline constexpr int kMaxMessageSize = 4096;
inline constexpr int kGarbageBytes = 64 * 1024;
inline constexpr int kListenBacklog = 512;

class Connection;

class Simulator final : public QObject {
    Q_OBJECT
  public:
    explicit Simulator(Options options);
    // Opens the listeners; prints one line per failure. True when all are open.
    bool Start();
    const Options& Settings() const { return options_; }
    static void Print(const QByteArray& line);

  private:
    void Accept(QTcpServer* server);

    Options options_;
    std::vector<std::unique_ptr<QTcpServer>> servers_;
};

class Connection final : public QObject {
    Q_OBJECT
  public:
    Connection(QTcpSocket* socket, const Options& options, QByteArray where, QObject* parent);

  private:
    void Read();
    void Handle(const QByteArray& message);
    void Send(const QByteArray& bytes, const char* what);
    void SendNextPiece();

    QTcpSocket* socket_;
    const Options& options_;
    QByteArray where_;
    QByteArray buffer_;
    std::deque<char> pieces_;  // split mode: bytes still to go, one per write
    QTimer pieceTimer_;
};

// Text of a received message, decoded field by field: one line.
QByteArray Describe(const QByteArray& message);
// The 13-byte answer with the given opID, echoing message_number and DPI_PID_index.
QByteArray Answer(quint16 opId, int result, const QByteArray& request);

}  // namespace EncoderSim
