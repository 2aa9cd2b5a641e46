// Fuzz target of the framing of encoder answers: arrivals are gathered and cut into messages the
// way the encoder sockets do it, then classified and dumped for the log.
#include "FuzzSupport.h"
#include "convert/Convert.h"
#include "scte104/Scte104Messages.h"

namespace {

// An input stands for several arrivals on one socket, cut at this separator.
const QByteArrayView kArrivalSeparator = "\xFE\xED\xFA\xCE";
constexpr size_t kMaxArrivals = 64;

struct Framed {
    std::vector<QByteArray> Messages;
    bool Malformed = false;
};

// The receive loop of an encoder socket: gather, cut whole messages, stop at unframeable bytes.
Framed FrameArrivals(const std::vector<QByteArrayView>& arrivals) {
    using namespace Scte104;
    Framed out;
    QByteArray received;
    for (const QByteArrayView arrival : arrivals) {
        received.append(arrival);
        while (!out.Malformed) {
            const Frame frame = NextFrame(received);
            if (frame.Result == Frame::Incomplete)
                break;
            if (frame.Result == Frame::Malformed) {
                Fuzz::Require(frame.Size < kMessageSizeFieldEnd || frame.Size > kMaxAnswerSize,
                              "only a messageSize out of range is malformed");
                out.Malformed = true;
                break;
            }
            Fuzz::Require(frame.Size >= kMessageSizeFieldEnd && frame.Size <= kMaxAnswerSize &&
                              frame.Size <= received.size(),
                          "a complete frame lies inside the buffer");
            Fuzz::Require(MessageSize(received) == frame.Size, "a frame is its messageSize long");
            out.Messages.push_back(received.left(frame.Size));
            received.remove(0, frame.Size);
        }
        if (out.Malformed)
            break;
        // What stays is at most one unfinished message, so a peer cannot grow the buffer.
        Fuzz::Require(received.size() < kMaxAnswerSize, "the buffer holds one unfinished answer");
    }
    return out;
}

void CheckMessage(QByteArrayView message) {
    using namespace Scte104;
    const AnswerType type = ClassifyAnswer(message);
    AnswerType expected = AnswerType::Other;
    for (const AnswerKind& kind : kAnswerKinds)
        if (static_cast<uint8_t>(message[0]) == kind.First &&
            static_cast<uint8_t>(message[1]) == kind.Second)
            expected = kind.Type;
    Fuzz::Require(type == expected, "an answer is told by its first two bytes");
    // Only a message long enough to hold the result field can report success.
    if (IsInitSuccess(message))
        Fuzz::Require(message.size() >= 6 && static_cast<uint8_t>(message[4]) == 0x00 &&
                          static_cast<uint8_t>(message[5]) == 0x64,
                      "init success is the result 100 at offsets 4-5");

    const QByteArray dump = Convert::HexDump(message);
    const qsizetype lines = message.size() / 16 + 1;
    Fuzz::Require(dump.size() == lines * 82, "a dump has 80 characters and CR LF per line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView input = Fuzz::View(data, size);
    const auto arrivals = Fuzz::SplitAt(input, kArrivalSeparator, kMaxArrivals);
    const Framed framed = FrameArrivals(arrivals);
    for (const QByteArray& message : framed.Messages)
        CheckMessage(message);

    // However the bytes were cut into arrivals, the messages framed are the same: the same
    // bytes in one arrival, and byte by byte for short inputs.
    QByteArray joined;
    for (const QByteArrayView arrival : arrivals)
        joined.append(arrival);
    const Framed whole = FrameArrivals({QByteArrayView(joined)});
    Fuzz::Require(whole.Messages == framed.Messages && whole.Malformed == framed.Malformed,
                  "framing does not depend on how the bytes arrive");
    if (joined.size() <= 256) {
        std::vector<QByteArrayView> bytes;
        for (qsizetype i = 0; i < joined.size(); ++i)
            bytes.push_back(QByteArrayView(joined).sliced(i, 1));
        const Framed single = FrameArrivals(bytes);
        Fuzz::Require(single.Messages == framed.Messages && single.Malformed == framed.Malformed,
                      "framing byte by byte gives the same messages");
    }
    return 0;
}
