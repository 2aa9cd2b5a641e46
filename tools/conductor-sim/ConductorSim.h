// conductor-sim: a Conductor stand-in on loopback. It holds channels with their inputs, answers
// the channel pages, input lists, single inputs, input creation, activation and deletion over
// HTTP/1.1, logs every request it receives, and can be told to misbehave.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QTextStream>
#include <vector>

class QTcpSocket;

namespace Sim {

enum class Mode {
    Normal,
    Silent,  // reads the request and never answers
    Reset,   // reads the request and resets the connection
    Huge,    // answers every request with an enormous body
    Repeat,  // answers every channel page with page 1, for ever
};

struct SimInput {
    int Id = 0;
    QByteArray Label;
    QByteArray Uri;
    bool Active = false;
};

struct SimChannel {
    QByteArray Id;  // as written in the answers; may be any text (for readers' failure tests)
    QByteArray Name;
    QByteArray PrimaryUri;
    QByteArray BackupUri;  // empty: the parameter is left out
    std::vector<SimInput> Inputs;
};

class ConductorSim : public QObject {
    Q_OBJECT

  public:
    static constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
    static constexpr qsizetype kMaxBodyBytes = 1024 * 1024;
    static constexpr int kDefaultPerPage = 20;
    static constexpr int kMaxPerPage = 1000;

    explicit ConductorSim(QTextStream& log, QObject* parent = nullptr);

    // N generated channels with ids first, first + 1, ...
    void GenerateChannels(int count, int firstId);
    // Lines "id,name,primary uri,backup uri" ('#' starts a comment); false when unreadable.
    bool LoadChannels(const QString& path);
    void SetMode(Mode mode) { mode_ = mode; }
    void SetHugeBytes(qint64 bytes) { hugeBytes_ = bytes; }

    bool Listen(const QHostAddress& address, quint16 port);
    quint16 Port() const { return server_.serverPort(); }

  private:
    struct Connection {
        QByteArray Buffer;
        qint64 HugeLeft = 0;
        bool Done = false;
    };
    struct Answer {
        int Status = 200;
        QByteArray Body;
    };

    void OnNewConnection();
    void OnReadyRead(QTcpSocket* socket);
    void Handle(QTcpSocket* socket, const QByteArray& method, const QByteArray& target,
                const QList<QByteArray>& headerLines, const QByteArray& body);
    Answer Route(const QByteArray& method, const QByteArray& target, const QByteArray& body);
    Answer ChannelPage(const QByteArray& query);
    Answer InputList(SimChannel& channel);
    SimChannel* FindChannel(const QByteArray& id);
    void Respond(QTcpSocket* socket, const Answer& answer);
    void FeedHuge(QTcpSocket* socket);
    void Reset(QTcpSocket* socket);
    void LogRequest(const QByteArray& method, const QByteArray& target,
                    const QList<QByteArray>& headerLines, const QByteArray& body);

    QTextStream& log_;
    QTcpServer server_;
    std::vector<SimChannel> channels_;
    QHash<QTcpSocket*, Connection> connections_;
    Mode mode_ = Mode::Normal;
    qint64 hugeBytes_ = 64LL * 1024 * 1024;
    int nextInputId_ = 1;
    int requests_ = 0;
};

// XML text of one input as the Conductor writes it (the single-input answer starts with it).
QByteArray InputXml(const SimInput& input);
// Bytes outside printable ASCII, and '%', as %XX: one request body per log line.
QByteArray EscapeForLog(const QByteArray& bytes);

}  // namespace Sim
