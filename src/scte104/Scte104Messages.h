// The three SCTE 104 messages sent to an encoder, the answers recognised from it, and the framing
// of those answers by their messageSize field.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <cstdint>
#include <optional>

namespace Scte104 {

// Sizes of the messages as sent; the messageSize fields carry exactly these values.
inline constexpr int kInitRequestSize = 13;
inline constexpr int kPrepareMessageSize = 291;
inline constexpr int kSelectMessageSize = 295;
// Widths of the text fields inside the private operation data.
inline constexpr int kUmpIdWidth = 14;
inline constexpr int kSourceNameWidth = 255;

// The TCP port registered for SCTE 104.
inline constexpr const char* kEncoderPort = "5167";

// A build fails (nothing is returned) when the DPI PID index cannot be encoded, i.e. is negative.
std::optional<QByteArray> BuildInitRequest(int dpiPidIndex);
std::optional<QByteArray> BuildPrepareMessage(int dpiPidIndex, QByteArrayView encoderUmpId,
                                              QByteArrayView sourceName);
std::optional<QByteArray> BuildSelectMessage(int dpiPidIndex, QByteArrayView encoderUmpId,
                                             QByteArrayView sourceName);

// The answers an encoder gives, told apart by their first two bytes. One table serves the
// exchange, the encoder stand-in and the tests.
enum class AnswerType { InitResponse, PrepareAnswer, SelectAnswer, Other };

struct AnswerKind {
    AnswerType Type;
    uint8_t First;
    uint8_t Second;
    const char* Name;
};

inline constexpr std::array<AnswerKind, 3> kAnswerKinds{{
    {AnswerType::InitResponse, 0x00, 0x02, "init_response_data"},
    {AnswerType::PrepareAnswer, 0x80, 0x01, "prepare_answer"},
    {AnswerType::SelectAnswer, 0x80, 0x00, "select_answer"},
}};

AnswerType ClassifyAnswer(QByteArrayView message);

// The result field of an init_response_data (offsets 4-5) holds 100 on success.
inline constexpr uint16_t kInitResultSuccess = 100;
bool IsInitSuccess(QByteArrayView message);

// Framing of what an encoder sends. Every SCTE 104 message carries its whole length in
// messageSize (offsets 2-3), so a receiver gathers bytes until that many are there. A length
// below the four bytes that hold it, or above kMaxAnswerSize, cannot be a real answer: nothing
// after it can be framed, so the receiver discards what it holds. Real answers are tens of
// bytes; the cap keeps a peer that streams garbage from growing the buffer.
inline constexpr int kMessageSizeFieldEnd = 4;
inline constexpr int kMaxAnswerSize = 4096;

struct Frame {
    enum Status { Incomplete, Complete, Malformed };
    Status Result = Incomplete;
    int Size = 0;  // Complete: bytes of the message; Malformed: the messageSize read
};

// Looks at the start of `buffered`: a whole message, not yet one, or bytes that cannot frame.
Frame NextFrame(QByteArrayView buffered);

// The messageSize field of a message that holds at least four bytes.
int MessageSize(QByteArrayView message);

}  // namespace Scte104
