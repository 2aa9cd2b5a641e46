// The request codes of the client protocol with their reply codes: the one list that the
// message handler dispatches on, that names the client-log entries, and that the client tool
// and the tests speak. Append only; the codes are what the clients in the field send.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <array>

namespace Clients {

constexpr int kHeaderSize = 4;  // bytes 1-4 of every request and reply
constexpr int kCodeSize = 2;    // bytes 5-6
// A delivery shorter than this is not a request.
constexpr int kMinimumRequestSize = kHeaderSize + 1;

enum class RequestKind {
    NextServiceRow,
    PendingRowCount,
    ServerTime,
    ServerDate,
    SwitchToService,
    SwitchHome,
    ClientMessage,
    NextNotification,
    NoAction,
};

struct RequestCodeInfo {
    RequestKind Kind;
    char Code[kCodeSize];
    char Reply[kCodeSize];
    const char* Name;      // for logs and the client tool
    const char* LogTitle;  // title of the request's client-log entry; nullptr: not logged
};

inline constexpr std::array<RequestCodeInfo, 9> kRequestCodes = {{
    {RequestKind::NextServiceRow, {'\xA1', '\x01'}, {'\xB1', '\x01'}, "next service row", nullptr},
    {RequestKind::PendingRowCount,
     {'\xA1', '\x02'},
     {'\xB1', '\x02'},
     "number of pending rows",
     nullptr},
    {RequestKind::ServerTime, {'\xA1', '\x05'}, {'\xB1', '\x05'}, "server time", nullptr},
    {RequestKind::ServerDate, {'\xA1', '\x06'}, {'\xB1', '\x06'}, "server date", nullptr},
    {RequestKind::SwitchToService,
     {'\xA1', '\x10'},
     {'\xB1', '\x10'},
     "switch to another service",
     "Manual Switch To Other Service: "},
    {RequestKind::SwitchHome,
     {'\xA1', '\x11'},
     {'\xB1', '\x11'},
     "switch home",
     "Manual Switch To Home: "},
    {RequestKind::ClientMessage,
     {'\xA1', '\x30'},
     {'\xB1', '\x30'},
     "client message",
     "Client Message: "},
    {RequestKind::NextNotification,
     {'\xD1', '\x01'},
     {'\xE1', '\x01'},
     "next notification",
     nullptr},
    {RequestKind::NoAction, {'\xF1', '\xF1'}, {'\xF1', '\x01'}, "no action", nullptr},
}};

// D1 01 with nothing queued.
inline constexpr char kNothingQueuedReply[kCodeSize] = {'\xF1', '\x01'};
// Any code not in the list.
inline constexpr char kUnknownCodeReply[kCodeSize] = {'\x11', '\x12'};

inline const RequestCodeInfo& RequestCode(RequestKind kind) {
    for (const RequestCodeInfo& info : kRequestCodes)
        if (info.Kind == kind)
            return info;
    return kRequestCodes.front();  // unreachable: every kind is listed
}

// The entry of a two-byte code; nullptr for a code that is not in the list.
inline const RequestCodeInfo* FindRequestCode(QByteArrayView code) {
    if (code.size() != kCodeSize)
        return nullptr;
    for (const RequestCodeInfo& info : kRequestCodes)
        if (info.Code[0] == code[0] && info.Code[1] == code[1])
            return &info;
    return nullptr;
}

inline QByteArray CodeBytes(const char (&code)[kCodeSize]) {
    return QByteArray(code, kCodeSize);
}

}  // namespace Clients
