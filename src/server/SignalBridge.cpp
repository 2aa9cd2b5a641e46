// The signal handler side and the event-loop side of the signal bridge.
#include "server/SignalBridge.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace Server {

namespace {

// [0] is written by the handler, [1] is read on the event loop.
int g_pair[2] = {-1, -1};

constexpr int kDrainBytes = 64;  // signals read per notification; the rest come next time

extern "C" void OnSignal(int signalNumber) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe drops the byte: the signal is already pending in an earlier one.
    [[maybe_unused]] const ssize_t written = ::write(g_pair[0], &byte, 1);
    errno = savedErrno;
}

}  // namespace

struct SignalBridge::Installed {
    int Number;
    struct sigaction Previous;
};

SignalBridge::SignalBridge(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent) {
    if (g_pair[0] >= 0)
        return;  // another bridge owns the handlers
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_pair) != 0) {
        g_pair[0] = g_pair[1] = -1;
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(g_pair[1], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalBridge::Drain);
    valid_ = true;
    for (const int number : signalNumbers) {
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        auto installed = std::make_unique<Installed>();
        installed->Number = number;
        if (::sigaction(number, &action, &installed->Previous) != 0) {
            valid_ = false;
            continue;
        }
        installed_.push_back(std::move(installed));
    }
}

SignalBridge::~SignalBridge() {
    for (const auto& installed : installed_)
        ::sigaction(installed->Number, &installed->Previous, nullptr);
    if (!notifier_)
        return;
    notifier_.reset();
    ::close(g_pair[0]);
    ::close(g_pair[1]);
    g_pair[0] = g_pair[1] = -1;
}

void SignalBridge::Drain() {
    unsigned char bytes[kDrainBytes];
    const ssize_t count = ::read(g_pair[1], bytes, sizeof bytes);
    for (ssize_t i = 0; i < count; ++i)
        emit SignalReceived(bytes[i]);
}

}  // namespace Server
