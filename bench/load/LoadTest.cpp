// Load test of velmar-server on loopback, bounded in time: well-behaved clients at full rate,
// idle connections, connections sending random bytes and a client that never reads, all at
// once. Counts every well-behaved request by its header (each must be answered exactly once),
// measures throughput and latency, and reads the server's memory and open descriptors from
// /proc before and after. One thread and one epoll set drive every connection, so that the
// load program itself stays far from being the bottleneck.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "BenchProgram.h"
#include "clients/ClientRequests.h"

namespace {

// Starts velmar-server on a freshly written program folder and drives all connections from
// LoadRun::RunUntil, which on each pass starts connects, does the timed work and handles socket
// events. A client keeps one request outstanding: SendNext records it, OnBytes matches the reply
// by its header and sends the next. The phases in main depend on their order: clients answered
// once, other roles connected, measured window, drain, and Finish, which counts what is still
// waiting as lost. Only requests sent inside the window enter the throughput and latency figures.
constexpr int kMaxSeconds = 600;
constexpr int kMaxConnections = 10000;
constexpr int kConnectLimitMs = 30000;
constexpr int kConnectBatch = 50;  // connects started per loop pass, kept under the backlog
constexpr int kRequestTimeoutMs = 10000;
constexpr int kDrainLimitMs = 5000;
constexpr int kNoiseEveryMs = 10;
constexpr int kNoiseChunkMax = 1024;
constexpr int kSilentEveryMs = 1;
constexpr int kReadChunk = 64 * 1024;
// The longest reply: 75 texts of at most 255 bytes behind their length bytes, after the head.
constexpr size_t kReplyHead = Clients::kHeaderSize + Clients::kCodeSize;
// With a head of 6 bytes this is 19,206. A buffer that has grown past it and is still incomplete
// cannot become a proper reply.
constexpr size_t kMaxReplyBytes = kReplyHead + 75 * 256;
constexpr int kRowTexts = 75;
constexpr int kHistogramUs = 1000000;  // 1 us buckets up to 1 s; slower replies counted above
constexpr int kEpollBatch = 256;

using SteadyClock = std::chrono::steady_clock;

// The steady clock never goes back, so differences hold even if the wall clock is changed during a
// run. The value itself is no time of day.
int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               SteadyClock::now().time_since_epoch())
        .count();
}

struct Options {
    int Seconds = 60;
    int Clients = 64;
    int Idle = 1000;
    int Noise = 10;
    int Silent = 1;
    int NmxUnits = 16;
};

// Values out of range move to the nearest bound. Text that is no number converts to 0, which
// becomes 1 for the seconds and clients and switches the other roles or the NMX units off.
Options ReadOptions(const QStringList& args) {
    Options o;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const int value = args[i + 1].toInt();
        if (args[i] == QLatin1String("--seconds"))
            o.Seconds = std::clamp(value, 1, kMaxSeconds);
        else if (args[i] == QLatin1String("--clients"))
            o.Clients = std::clamp(value, 1, 64);
        else if (args[i] == QLatin1String("--idle"))
            o.Idle = std::clamp(value, 0, kMaxConnections);
        else if (args[i] == QLatin1String("--noise"))
            o.Noise = std::clamp(value, 0, 100);
        else if (args[i] == QLatin1String("--silent"))
            o.Silent = std::clamp(value, 0, 10);
        else if (args[i] == QLatin1String("--nmx-units"))
            o.NmxUnits = std::clamp(value, 0, 16);
    }
    return o;
}

// What a well-behaved client asks, over and over: the row poll of a real client, the clock,
// notifications and the no-action request.
constexpr Clients::RequestKind kCycle[] = {
    Clients::RequestKind::PendingRowCount,  Clients::RequestKind::NextServiceRow,
    Clients::RequestKind::NextServiceRow,   Clients::RequestKind::ServerTime,
    Clients::RequestKind::NextNotification, Clients::RequestKind::ServerDate,
    Clients::RequestKind::NoAction,
};
constexpr size_t kCycleLength = sizeof(kCycle) / sizeof(kCycle[0]);

enum class Role { Client, Idle, Noise, Silent };

// InWindow is fixed at sending: a request sent before the window opens stays out of the figures
// even if it is answered inside it, and one sent inside still counts when its reply comes during
// the drain.
struct Outstanding {
    uint32_t Header = 0;
    Clients::RequestKind Kind = Clients::RequestKind::NoAction;
    int64_t SentUs = 0;
    bool InWindow = false;
};

// Connections are referred to by their index in LoadRun's vector, from epoll events as well as
// from toConnect_, because pointers would not survive the vector growing. Fd is -1 before the
// connect and after the close. Closed is final: no connection is opened a second time.
struct Connection {
    Role Kind = Role::Idle;
    int Fd = -1;
    int Index = 0;  // within its role
    bool Connected = false;
    bool Closed = false;
    // Well-behaved clients.
    uint32_t Counter = 0;
    size_t CycleAt = 0;
    // The starting -1 means that no count has come yet and makes SendNext ask for one.
    int PendingRows = -1;  // as the last B1 02 said, less the rows fetched since
    bool FirstAnswered = false;
    std::optional<Outstanding> Waiting;
    std::string Buffer;
};

// Each request sent ends as either answered or lost, so after Finish, Sent equals Answered plus
// Lost. A failed send counts under both SendFailures and Lost.
struct Counts {
    int64_t Sent = 0;
    int64_t Answered = 0;
    int64_t Lost = 0;        // no reply within the time-out, or none by the end
    int64_t Duplicated = 0;  // reply bytes with no request waiting for them
    int64_t Malformed = 0;   // a reply code other than the request's
    int64_t WindowAnswered = 0;
    int64_t SendFailures = 0;
    int64_t NoiseBytes = 0;
    int64_t NoiseReplyBytes = 0;
    int64_t SilentRequests = 0;
    int64_t IdleClosedByServer = 0;
    int64_t OthersClosedByServer = 0;
};

// One bucket per microsecond keeps the memory at about 4 MB however many replies arrive. The last
// bucket takes everything from one second up, while max_ keeps the true largest value.
class Histogram {
  public:
    Histogram() : buckets_(kHistogramUs + 1, 0) {}
    void Add(int64_t us) {
        buckets_[static_cast<size_t>(std::clamp<int64_t>(us, 0, kHistogramUs))]++;
        ++count_;
        max_ = std::max(max_, us);
    }
    // Walks up the buckets until more than rank samples have been passed. With five samples, p =
    // 0.50 gives rank 2, and the walk stops at the bucket of the third smallest. A result of
    // 1,000,000 means one second or more.
    double Percentile(double p) const {
        if (count_ == 0)
            return 0;
        const auto rank = static_cast<int64_t>(p * static_cast<double>(count_ - 1));
        int64_t seen = 0;
        for (size_t us = 0; us < buckets_.size(); ++us) {
            seen += buckets_[us];
            if (seen > rank)
                return static_cast<double>(us);
        }
        return static_cast<double>(kHistogramUs);
    }
    int64_t Max() const { return max_; }
    int64_t Count() const { return count_; }

  private:
    std::vector<uint32_t> buckets_;
    int64_t count_ = 0;
    int64_t max_ = 0;
};

// The number of bytes a reply to `kind` takes when `have` bytes have arrived: 0 while it is
// not complete. Replies are written whole by the server, so the variable ones (a pending
// count, a notice) are taken as complete once they have begun.
size_t CompleteReplySize(const std::string& have, Clients::RequestKind kind, int pendingRows) {
    if (have.size() < kReplyHead)
        return 0;
    switch (kind) {
        case Clients::RequestKind::NoAction:
            return kReplyHead;
        case Clients::RequestKind::ServerTime:
            return have.size() >= kReplyHead + 8 ? kReplyHead + 8 : 0;
        case Clients::RequestKind::ServerDate:
            return have.size() >= kReplyHead + 3 ? kReplyHead + 3 : 0;
        case Clients::RequestKind::PendingRowCount:
            // At least one byte must follow the head, so a head that arrives alone waits for the
            // count.
            return have.size() > kReplyHead ? have.size() : 0;
        case Clients::RequestKind::NextNotification:
            // A bare head is a full answer here, so this does not wait for more as the count does.
            return have.size();
        case Clients::RequestKind::NextServiceRow: {
            // With no rows left the reply is a bare head; without this test the walk below would
            // wait for texts that never come.
            if (pendingRows == 0)
                return kReplyHead;
            size_t at = kReplyHead;
            // Each text is a length byte followed by that many bytes: texts of 3 and 0 bytes move
            // the position from 6 to 10 and then to 11. The length byte must have arrived before
            // it is read, and the cast keeps lengths above 127 from turning negative.
            for (int text = 0; text < kRowTexts; ++text) {
                if (at >= have.size())
                    return 0;
                at += 1 + static_cast<unsigned char>(have[at]);
            }
            // The length byte of the last text may be here while its bytes are still on the way.
            return at <= have.size() ? at : 0;
        }
        default:
            return have.size();
    }
}

// A notification request has two fitting codes, since an empty queue is answered with a code of
// its own. The reply must hold at least a full head, which a nonzero CompleteReplySize ensures.
bool ReplyCodeFits(const std::string& reply, Clients::RequestKind kind) {
    const Clients::RequestCodeInfo& info = Clients::RequestCode(kind);
    const char* code = reply.data() + Clients::kHeaderSize;
    if (code[0] == info.Reply[0] && code[1] == info.Reply[1])
        return true;
    return kind == Clients::RequestKind::NextNotification &&
           code[0] == Clients::kNothingQueuedReply[0] && code[1] == Clients::kNothingQueuedReply[1];
}

// Owns the epoll set and every socket it opens and closes them when destroyed, so it must stay a
// single object.
class LoadRun {
  public:
    explicit LoadRun(quint16 port) : port_(port) { epoll_ = epoll_create1(EPOLL_CLOEXEC); }
    ~LoadRun() {
        for (Connection& c : connections_)
            if (c.Fd >= 0)
                close(c.Fd);
        if (epoll_ >= 0)
            close(epoll_);
    }

    bool Valid() const { return epoll_ >= 0; }

    // Only queues the connections; StartConnects opens them in later passes of RunUntil. Must not
    // be called from within a pass, as the growing vector would move connections that the handlers
    // hold by reference.
    void AddConnections(Role role, int count) {
        for (int i = 0; i < count; ++i) {
            Connection c;
            c.Kind = role;
            c.Index = i;
            c.Counter = 0;
            toConnect_.push_back(connections_.size());
            connections_.push_back(std::move(c));
        }
    }

    // Runs the loop until `done` says so or `limitMs` has passed; false on the limit.
    template <typename Done>
    bool RunUntil(Done done, int64_t limitMs) {
        const int64_t end = NowUs() + limitMs * 1000;
        epoll_event events[kEpollBatch];
        // The condition is tested before the limit, so work completed in the last pass still
        // returns true.
        while (!done()) {
            const int64_t now = NowUs();
            if (now >= end)
                return false;
            StartConnects();
            Periodic(now);
            // Waits 1 ms at most, so that connects, time-outs and the condition above are attended
            // to even when no socket has news.
            const int ready = epoll_wait(epoll_, events, kEpollBatch, 1);
            for (int i = 0; i < ready; ++i)
                OnEvent(static_cast<size_t>(events[i].data.u64), events[i].events);
        }
        return true;
    }

    // Counts the connections open at this moment: CloseConnection clears Connected, so one that
    // the server has dropped no longer counts.
    int ConnectedCount(Role role) const {
        int n = 0;
        for (const Connection& c : connections_)
            n += c.Kind == role && c.Connected ? 1 : 0;
        return n;
    }
    int FirstAnsweredCount() const {
        int n = 0;
        for (const Connection& c : connections_)
            n += c.Kind == Role::Client && c.FirstAnswered ? 1 : 0;
        return n;
    }
    int WaitingCount() const {
        int n = 0;
        for (const Connection& c : connections_)
            n += c.Waiting ? 1 : 0;
        return n;
    }

    // Until this call the noise and silent connections are open but send nothing.
    void OpenWindow() {
        windowOpen_ = true;
        noiseAndSilent_ = true;
    }
    // With stopping_ set, SendNext sends no more, so only the replies in flight are left for the
    // drain.
    void CloseWindow() {
        windowOpen_ = false;
        noiseAndSilent_ = false;
        stopping_ = true;
    }
    // What is still waiting at the end has been lost.
    void Finish() {
        for (Connection& c : connections_)
            if (c.Waiting) {
                ++counts_.Lost;
                c.Waiting.reset();
            }
    }

    const Counts& Figures() const { return counts_; }
    const Histogram& Latency() const { return latency_; }

  private:
    void StartConnects() {
        int started = 0;
        // Takes the queue from its end. A connect that fails at once is marked closed and does not
        // count towards the batch.
        while (!toConnect_.empty() && started < kConnectBatch) {
            const size_t at = toConnect_.back();
            toConnect_.pop_back();
            Connection& c = connections_[at];
            c.Fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (c.Fd < 0) {
                c.Closed = true;
                continue;
            }
            const int one = 1;
            // Turns off Nagle's algorithm, which can hold small writes back while earlier data is
            // unacknowledged.
            setsockopt(c.Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port_);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const int result =
                connect(c.Fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
            if (result < 0 && errno != EINPROGRESS) {
                close(c.Fd);
                c.Fd = -1;
                c.Closed = true;
                continue;
            }
            epoll_event event{};
            // A socket turns writable when its connect has ended, well or badly; OnEvent then
            // reads the outcome and changes what is watched.
            event.events = EPOLLOUT;
            event.data.u64 = at;
            epoll_ctl(epoll_, EPOLL_CTL_ADD, c.Fd, &event);
            ++started;
        }
    }

    // Modifying replaces the whole event record, so the index must be given again; otherwise later
    // events would be taken for connection 0.
    void Watch(size_t at, uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.u64 = at;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, connections_[at].Fd, &event);
    }

    void OnEvent(size_t at, uint32_t events) {
        Connection& c = connections_[at];
        if (c.Closed)
            return;
        if (!c.Connected) {
            int error = 0;
            socklen_t length = sizeof(error);
            // EPOLLOUT can also follow a failed connect; only SO_ERROR tells the outcome.
            getsockopt(c.Fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0 || (events & (EPOLLERR | EPOLLHUP))) {
                CloseConnection(c);
                return;
            }
            c.Connected = true;
            // A connection that never reads is watched only for the server closing it.
            Watch(at, c.Kind == Role::Silent ? EPOLLRDHUP : EPOLLIN | EPOLLRDHUP);
            // Idle connections never send, and noise and silent ones wait for the window.
            if (c.Kind == Role::Client)
                SendNext(c);
            return;
        }
        // Nothing is read for this role, so the server's replies pile up in the socket buffers.
        if (c.Kind == Role::Silent) {
            if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                ++counts_.OthersClosedByServer;
                CloseConnection(c);
            }
            return;
        }
        char chunk[kReadChunk];
        for (;;) {
            const ssize_t got = read(c.Fd, chunk, sizeof(chunk));
            if (got > 0) {
                OnBytes(c, chunk, static_cast<size_t>(got));
                continue;
            }
            // Zero means that the server closed its side. EAGAIN only says that everything has
            // been read, and after EINTR the level-triggered watch reports the socket again.
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                if (c.Kind == Role::Idle)
                    ++counts_.IdleClosedByServer;
                else
                    ++counts_.OthersClosedByServer;
                // No reply can come over a closed connection, so the request is lost now. The
                // reset keeps the time-out scan and Finish from counting it again.
                if (c.Waiting) {
                    ++counts_.Lost;
                    c.Waiting.reset();
                }
                CloseConnection(c);
            }
            return;
        }
    }

    void OnBytes(Connection& c, const char* bytes, size_t size) {
        // Answers to random bytes match no known request, so only their size is recorded.
        if (c.Kind == Role::Noise) {
            counts_.NoiseReplyBytes += static_cast<int64_t>(size);
            return;
        }
        if (c.Kind != Role::Client)
            return;
        if (!c.Waiting) {
            // Nothing asked: a second answer to a request, or a late one after its time-out.
            ++counts_.Duplicated;
            return;
        }
        c.Buffer.append(bytes, size);
        const Outstanding& waiting = *c.Waiting;
        // Read most significant byte first, as SendNext writes it: 01 00 00 05 is the fifth
        // request of the client with Index 1.
        if (c.Buffer.size() >= Clients::kHeaderSize) {
            uint32_t header = 0;
            for (int b = 0; b < Clients::kHeaderSize; ++b)
                header =
                    (header << 8) | static_cast<unsigned char>(c.Buffer[static_cast<size_t>(b)]);
            // A reply to another request, such as one that comes after its time-out, is dropped
            // while the current request goes on waiting.
            if (header != waiting.Header) {
                ++counts_.Duplicated;
                c.Buffer.clear();
                return;
            }
        }
        // PendingRows must still be the value from before this reply, as it tells whether a row or
        // a bare head is due.
        const size_t complete = CompleteReplySize(c.Buffer, waiting.Kind, c.PendingRows);
        if (complete == 0) {
            if (c.Buffer.size() > kMaxReplyBytes) {
                ++counts_.Malformed;
                c.Buffer.clear();
            }
            return;
        }
        const int64_t now = NowUs();
        // A reply with the wrong code counts as answered and, in addition, as malformed.
        ++counts_.Answered;
        if (!ReplyCodeFits(c.Buffer, waiting.Kind))
            ++counts_.Malformed;
        if (complete < c.Buffer.size())
            ++counts_.Duplicated;  // more than one reply's worth arrived for one request
        // The count arrives as decimal text after the head, and every fetched row takes one off:
        // after "12" the two row requests that follow in the cycle leave 10.
        if (waiting.Kind == Clients::RequestKind::PendingRowCount)
            c.PendingRows = std::atoi(c.Buffer.substr(kReplyHead).c_str());
        else if (waiting.Kind == Clients::RequestKind::NextServiceRow && complete > kReplyHead &&
                 c.PendingRows > 0)
            --c.PendingRows;
        if (waiting.InWindow) {
            latency_.Add(now - waiting.SentUs);
            ++counts_.WindowAnswered;
        }
        c.FirstAnswered = true;
        // Both are cleared before SendNext, which stores the next request in Waiting; clearing
        // them afterwards would forget it. The reference taken above must not be used from here
        // on.
        c.Waiting.reset();
        c.Buffer.clear();
        SendNext(c);
    }

    // Called when the connection is up, after each answer and after each time-out. Waiting must be
    // empty, or the earlier request would be overwritten without being counted.
    void SendNext(Connection& c) {
        if (stopping_ || c.Closed)
            return;
        // The first request asks for the pending count, so that the row replies can be told
        // complete.
        const Clients::RequestKind kind =
            c.PendingRows < 0 ? Clients::RequestKind::PendingRowCount : kCycle[c.CycleAt];
        // Moves on even while the count is unknown, so a first request repeated after a time-out
        // uses up steps of the cycle.
        c.CycleAt = (c.CycleAt + 1) % kCycleLength;
        // A header no other request of this conversation has had: the client's number and a
        // running count.
        const uint32_t header = (static_cast<uint32_t>(c.Index) << 24) | (++c.Counter & 0xFFFFFF);
        char request[Clients::kHeaderSize + Clients::kCodeSize];
        for (int b = 0; b < Clients::kHeaderSize; ++b)
            request[b] = static_cast<char>(header >> (8 * (Clients::kHeaderSize - 1 - b)));
        const Clients::RequestCodeInfo& info = Clients::RequestCode(kind);
        request[4] = info.Code[0];
        request[5] = info.Code[1];
        const int64_t now = NowUs();
        // The time is taken before the write, so the latency includes the sending.
        c.Waiting = Outstanding{header, kind, now, windowOpen_};
        ++counts_.Sent;
        // Six bytes with nothing else outstanding normally fit the send buffer, so a partial write
        // is not resumed but ends the connection.
        if (write(c.Fd, request, sizeof(request)) != static_cast<ssize_t>(sizeof(request))) {
            ++counts_.SendFailures;
            ++counts_.Lost;
            c.Waiting.reset();
            CloseConnection(c);
        }
    }

    void Periodic(int64_t now) {
        // Requests past their time-out are lost; the client goes on with its next one.
        if (now - lastTimeoutScan_ >= 100000) {
            // The scan runs at most ten times a second, so a request is given up between 10 and
            // about 10.1 seconds after it was sent.
            lastTimeoutScan_ = now;
            for (Connection& c : connections_)
                if (c.Waiting && now - c.Waiting->SentUs > kRequestTimeoutMs * 1000LL) {
                    ++counts_.Lost;
                    c.Waiting.reset();
                    // Part of a reply left here would be taken for the start of the next one.
                    c.Buffer.clear();
                    SendNext(c);
                }
        }
        if (!noiseAndSilent_)
            return;
        if (now - lastNoise_ >= kNoiseEveryMs * 1000LL) {
            lastNoise_ = now;
            for (Connection& c : connections_) {
                if (c.Kind != Role::Noise || !c.Connected || c.Closed)
                    continue;
                char chunk[kNoiseChunkMax];
                // One to 1,024 bytes about a hundred times a second: on average some 51 KB/s for
                // each connection.
                const int size = std::uniform_int_distribution<int>(1, kNoiseChunkMax)(random_);
                for (int i = 0; i < size; ++i)
                    chunk[i] = static_cast<char>(random_());
                // When the send buffer is full the write fails or takes only a part. The rest is
                // dropped, as random bytes need not arrive whole.
                const ssize_t sent = write(c.Fd, chunk, static_cast<size_t>(size));
                if (sent > 0)
                    counts_.NoiseBytes += sent;
            }
        }
        if (now - lastSilent_ >= kSilentEveryMs * 1000LL) {
            lastSilent_ = now;
            for (Connection& c : connections_) {
                if (c.Kind != Role::Silent || !c.Connected || c.Closed)
                    continue;
                // Asks for the next row up to about a thousand times a second. Once the server
                // stops taking data and the buffers are full, the write fails and the request is
                // not counted.
                const uint32_t header = ++c.Counter;
                const char request[] = {static_cast<char>(header >> 24),
                                        static_cast<char>(header >> 16),
                                        static_cast<char>(header >> 8),
                                        static_cast<char>(header),
                                        '\xA1',
                                        '\x01'};
                if (write(c.Fd, request, sizeof(request)) == static_cast<ssize_t>(sizeof(request)))
                    ++counts_.SilentRequests;
            }
        }
    }

    // Leaves Waiting alone, so the caller has to count an open request first. A second call does
    // no harm, since Fd is -1 by then.
    void CloseConnection(Connection& c) {
        if (c.Fd >= 0) {
            epoll_ctl(epoll_, EPOLL_CTL_DEL, c.Fd, nullptr);
            close(c.Fd);
        }
        c.Fd = -1;
        c.Closed = true;
        c.Connected = false;
    }

    quint16 port_;
    int epoll_ = -1;
    std::vector<Connection> connections_;
    std::vector<size_t> toConnect_;
    Counts counts_;
    Histogram latency_;
    // The fixed seed gives every run the same sequence of draws.
    std::mt19937 random_{20260101};
    bool windowOpen_ = false;
    bool noiseAndSilent_ = false;
    bool stopping_ = false;
    int64_t lastTimeoutScan_ = 0;
    int64_t lastNoise_ = 0;
    int64_t lastSilent_ = 0;
};

// Room for every connection of this program; the server started from here inherits it.
bool RaiseDescriptorLimit(rlim_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= wanted)
        return true;
    // Raises the soft limit only, and no further than the hard one. If that is still too low,
    // setrlimit succeeds but the comparison makes the result false.
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= wanted;
}

double MiB(qint64 kib) {
    return static_cast<double>(kib) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options o = ReadOptions(app.arguments());
    const QString bin = QCoreApplication::applicationDirPath();
    const int connections = o.Clients + o.Idle + o.Noise + o.Silent;
    // With the default options, 1,075 connections ask for 2,406 descriptors.
    if (!RaiseDescriptorLimit(static_cast<rlim_t>(2 * connections + 256))) {
        std::fprintf(stderr, "bench_load: the descriptor limit cannot hold %d connections\n",
                     connections);
        return 1;
    }
    QTemporaryDir work;
    const QString programDir = work.filePath(QStringLiteral("program"));
    Bench::ProgramOptions program;
    program.ClientPort = Bench::FreeLoopbackPort();
    program.NmxUnits = o.NmxUnits;
    if (!work.isValid() || program.ClientPort == 0 ||
        !Bench::WriteProgramFolder(programDir, program, bin)) {
        std::fprintf(stderr, "bench_load: the program folder cannot be written\n");
        return 1;
    }
    Bench::ChildProgram server;
    if (!server.Start(
            QDir(bin).filePath(QStringLiteral("velmar-server")),
            {QStringLiteral("--headless"), QStringLiteral("--program-dir"), programDir,
             QStringLiteral("--log-dir"), work.filePath(QStringLiteral("logs"))},
            work.filePath(QStringLiteral("server.out")),
            {QStringLiteral("XDG_CONFIG_HOME=") + work.filePath(QStringLiteral("config"))}) ||
        !Bench::WaitForListener(program.ClientPort, Bench::kStartTimeoutMs)) {
        std::fprintf(stderr, "bench_load: velmar-server did not start\n");
        return 1;
    }
    const pid_t pid = server.Pid();
    // Read before LoadRun opens its first connection, so that the figures at the end can be
    // compared with it.
    const Bench::ProcessFigures atStart = Bench::ReadProcessFigures(pid);

    LoadRun run(program.ClientPort);
    if (!run.Valid())
        return 1;
    // The well-behaved clients first, each answered once: they hold the 64 client slots before
    // anything else sends a byte.
    run.AddConnections(Role::Client, o.Clients);
    if (!run.RunUntil([&] { return run.FirstAnsweredCount() == o.Clients; }, kConnectLimitMs)) {
        std::fprintf(stderr, "bench_load: %d of %d clients answered\n", run.FirstAnsweredCount(),
                     o.Clients);
        return 1;
    }
    run.AddConnections(Role::Idle, o.Idle);
    run.AddConnections(Role::Noise, o.Noise);
    run.AddConnections(Role::Silent, o.Silent);
    const bool allConnected = run.RunUntil(
        [&] {
            return run.ConnectedCount(Role::Idle) == o.Idle &&
                   run.ConnectedCount(Role::Noise) == o.Noise &&
                   run.ConnectedCount(Role::Silent) == o.Silent;
        },
        kConnectLimitMs);
    // The run goes on without the missing connections; load_idle_connected shows how many idle
    // ones were open at the end.
    if (!allConnected)
        std::fprintf(stderr, "bench_load: not every connection was accepted in time\n");

    const int64_t windowStart = NowUs();
    run.OpenWindow();
    // The condition is never met, so this runs to the limit; the false it returns is expected
    // here.
    run.RunUntil([] { return false; }, o.Seconds * 1000LL);
    run.CloseWindow();
    // Measured, not taken from the options, because the last pass can run past the limit.
    const double window = static_cast<double>(NowUs() - windowStart) / 1e6;
    // The drain is shorter than the request time-out, so Finish may count a request as lost before
    // its own 10 seconds are over.
    run.RunUntil([&] { return run.WaitingCount() == 0; }, kDrainLimitMs);
    run.Finish();

    // Read while the connections are still open and the server has not been stopped, since its
    // /proc entry goes away with the process.
    const Bench::ProcessFigures atEnd = Bench::ReadProcessFigures(pid);
    const bool alive = server.Running();
    const int idleConnected = run.ConnectedCount(Role::Idle);
    const Counts& n = run.Figures();
    const Histogram& latency = run.Latency();

    std::printf(
        "load: %d clients at full rate, %d idle, %d sending random bytes, %d never "
        "reading, for %.1f s against velmar-server (%d NMX rows)\n",
        o.Clients, o.Idle, o.Noise, o.Silent, window, o.NmxUnits * 500);
    Bench::PrintFigure("load_seconds", window);
    // Replies from the drain are included if their request was sent inside the window, at most one
    // for each client.
    Bench::PrintFigure("load_requests_per_s", static_cast<double>(n.WindowAnswered) / window);
    Bench::PrintFigure("load_sent", static_cast<double>(n.Sent));
    Bench::PrintFigure("load_answered", static_cast<double>(n.Answered));
    Bench::PrintFigure("load_lost", static_cast<double>(n.Lost));
    Bench::PrintFigure("load_duplicated", static_cast<double>(n.Duplicated));
    Bench::PrintFigure("load_malformed", static_cast<double>(n.Malformed));
    // These counts cover the whole run, including the first answers and the drain, not just the
    // window.
    Bench::PrintFigure("load_exactly_once", n.Sent == n.Answered && n.Lost == 0 &&
                                                    n.Duplicated == 0 && n.Malformed == 0 &&
                                                    n.SendFailures == 0
                                                ? 1
                                                : 0);
    Bench::PrintFigure("load_p50_us", latency.Percentile(0.50));
    Bench::PrintFigure("load_p99_us", latency.Percentile(0.99));
    Bench::PrintFigure("load_max_us", static_cast<double>(latency.Max()));
    Bench::PrintFigure("load_rss_start_mib", MiB(atStart.RssKiB));
    Bench::PrintFigure("load_rss_end_mib", MiB(atEnd.RssKiB));
    Bench::PrintFigure("load_rss_peak_mib", MiB(atEnd.PeakKiB));
    Bench::PrintFigure("load_fds_start", atStart.OpenFds);
    Bench::PrintFigure("load_fds_end", atEnd.OpenFds);
    Bench::PrintFigure("load_idle_connected", idleConnected);
    Bench::PrintFigure("load_idle_closed_by_server", static_cast<double>(n.IdleClosedByServer));
    Bench::PrintFigure("load_others_closed_by_server", static_cast<double>(n.OthersClosedByServer));
    Bench::PrintFigure("load_noise_bytes", static_cast<double>(n.NoiseBytes));
    Bench::PrintFigure("load_noise_reply_bytes", static_cast<double>(n.NoiseReplyBytes));
    Bench::PrintFigure("load_silent_requests", static_cast<double>(n.SilentRequests));
    Bench::PrintFigure("load_server_alive", alive ? 1 : 0);

    // Without an exit code, -1 is printed and the run fails.
    const std::optional<int> exitCode = server.Stop();
    Bench::PrintFigure("load_server_exit_code", exitCode.value_or(-1));
    // The result tells only whether the server was still running after the load and then ended
    // with 0; lost or duplicated requests show in the figures alone.
    return alive && exitCode == 0 ? 0 : 1;
}
