// Byte layouts of the init request and the two private multiple-operation messages, field by
// field in the order of SCTE 104's tables, and the framing of the encoder's answers.
#include "scte104/Scte104Messages.h"

#include "convert/Convert.h"

namespace Scte104 {

namespace {

void AppendUInt16(QByteArray& out, uint16_t value) {
    out.append(static_cast<char>(value >> 8));
    out.append(static_cast<char>(value & 0xFF));
}

void AppendByte(QByteArray& out, uint8_t value) {
    out.append(static_cast<char>(value));
}

void AppendBytes(QByteArray& out, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes)
        AppendByte(out, b);
}

// A text field: the trimmed text, cut to the width, padded with 0x00 up to the width.
void AppendTextField(QByteArray& out, QByteArrayView text, int width) {
    const QByteArray trimmed = Convert::Trim(text);
    const qsizetype used = std::min<qsizetype>(trimmed.size(), width);
    out.append(trimmed.constData(), used);
    out.append(width - used, '\0');
}

// multiple_operation_message() header up to and including num_ops (12 bytes).
void AppendMultipleOperationHeader(QByteArray& out, uint16_t messageSize, uint8_t messageNumber,
                                   const QByteArray& dpiPidIndex) {
    AppendUInt16(out, 0xFFFF);       //  0  2  Reserved
    AppendUInt16(out, messageSize);  //  2  2  messageSize
    AppendByte(out, 0x00);           //  4  1  protocol_version
    AppendByte(out, 0x00);           //  5  1  AS_index
    AppendByte(out, messageNumber);  //  6  1  message_number
    out.append(dpiPidIndex);         //  7  2  DPI_PID_index
    AppendByte(out, 0x00);           //  9  1  SCTE35_protocol_version
    AppendByte(out, 0x00);           // 10  1  timestamp(): time_type 0, no time (immediate)
    AppendByte(out, 0x01);           // 11  1  num_ops
}

}  // namespace

std::optional<QByteArray> BuildInitRequest(int dpiPidIndex) {
    const std::optional<QByteArray> dpi = Convert::EncodeUInt16BE(dpiPidIndex);
    if (!dpi)
        return std::nullopt;
    QByteArray out;
    out.reserve(kInitRequestSize);
    // single_operation_message() carrying init_request_data()
    AppendUInt16(out, 0x0001);            //  0  2  opID: init_request_data
    AppendUInt16(out, kInitRequestSize);  //  2  2  messageSize
    AppendUInt16(out, 0xFFFF);            //  4  2  result
    AppendUInt16(out, 0xFFFF);            //  6  2  result_extension
    AppendByte(out, 0x00);                //  8  1  protocol_version
    AppendByte(out, 0x00);                //  9  1  AS_index
    AppendByte(out, 0x00);                // 10  1  message_number
    out.append(*dpi);                     // 11  2  DPI_PID_index
    return out;
}

std::optional<QByteArray> BuildPrepareMessage(int dpiPidIndex, QByteArrayView encoderUmpId,
                                              QByteArrayView sourceName) {
    const std::optional<QByteArray> dpi = Convert::EncodeUInt16BE(dpiPidIndex);
    if (!dpi)
        return std::nullopt;
    QByteArray out;
    out.reserve(kPrepareMessageSize);
    AppendMultipleOperationHeader(out, kPrepareMessageSize, 0x01, *dpi);  //  0 12
    AppendUInt16(out, 0xD00D);                                            // 12   2  opID (private)
    AppendUInt16(out, 0x0113);                           // 14   2  data_length (275)
    AppendBytes(out, {0x00, 0x00, 0x00, 0x00});          // 16   4  data: command word 0
    out.append(*dpi);                                    // 20   2  data: DPI PID index
    AppendTextField(out, encoderUmpId, kUmpIdWidth);     // 22  14  data: encoder UMP id
    AppendTextField(out, sourceName, kSourceNameWidth);  // 36 255  data: source name
    return out;
}

std::optional<QByteArray> BuildSelectMessage(int dpiPidIndex, QByteArrayView encoderUmpId,
                                             QByteArrayView sourceName) {
    const std::optional<QByteArray> dpi = Convert::EncodeUInt16BE(dpiPidIndex);
    if (!dpi)
        return std::nullopt;
    QByteArray out;
    out.reserve(kSelectMessageSize);
    AppendMultipleOperationHeader(out, kSelectMessageSize, 0x02, *dpi);  //  0 12
    AppendUInt16(out, 0xD009);                                           // 12   2  opID (private)
    AppendUInt16(out, 0x0117);                           // 14   2  data_length (279)
    AppendBytes(out, {0x00, 0x00, 0x00, 0x01});          // 16   4  data: command word 1
    out.append(*dpi);                                    // 20   2  data: DPI PID index
    AppendTextField(out, encoderUmpId, kUmpIdWidth);     // 22  14  data: encoder UMP id
    AppendBytes(out, {0x00, 0x00, 0x00, 0x18});          // 36   4  data: constant 24
    AppendTextField(out, sourceName, kSourceNameWidth);  // 40 255  data: source name
    return out;
}

AnswerType ClassifyAnswer(QByteArrayView message) {
    if (message.size() < 2)
        return AnswerType::Other;
    const auto first = static_cast<uint8_t>(message[0]);
    const auto second = static_cast<uint8_t>(message[1]);
    for (const AnswerKind& kind : kAnswerKinds) {
        if (kind.First == first && kind.Second == second)
            return kind.Type;
    }
    return AnswerType::Other;
}

bool IsInitSuccess(QByteArrayView message) {
    // result: offsets 4-5. A response too short to hold it has not reported success.
    if (message.size() < 6)
        return false;
    const int result = (static_cast<uint8_t>(message[4]) << 8) | static_cast<uint8_t>(message[5]);
    return result == kInitResultSuccess;
}

int MessageSize(QByteArrayView message) {
    return (static_cast<uint8_t>(message[2]) << 8) | static_cast<uint8_t>(message[3]);
}

Frame NextFrame(QByteArrayView buffered) {
    if (buffered.size() < kMessageSizeFieldEnd)
        return {Frame::Incomplete, 0};
    const int size = MessageSize(buffered);
    if (size < kMessageSizeFieldEnd || size > kMaxAnswerSize)
        return {Frame::Malformed, size};
    if (buffered.size() < size)
        return {Frame::Incomplete, 0};
    return {Frame::Complete, size};
}

}  // namespace Scte104
