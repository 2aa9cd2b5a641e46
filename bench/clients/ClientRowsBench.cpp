// Time per A1 01 (next service row) through the message handler at 100, 1,000 and 10,000 rows,
// and one client fetching a whole 5,000-row table; the cost per row should not grow with the
// table.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "base/Clock.h"
#include "clients/ClientProtocol.h"
#include "clients/ClientTable.h"
#include "logs/ServerLog.h"
#include "services/ServiceTable.h"

namespace {

// Times Clients::HandleClientMessage by direct calls, with no socket or event loop in between.
// BenchRow makes rows that differ in GUID and label, and Bench holds a filled service table
// together with the other objects a call needs, while its Request puts a fresh header before each
// code. The single-row benchmark refills the pending rows of its slot whenever they run out; the
// whole-table one instead gives every round an empty client table.
Services::ServiceEntry BenchRow(int i) {
    Services::ServiceEntry row;
    row.InUse = true;
    // The number has twelve digits, as the last group of a GUID needs, and adding i makes it
    // different for each row.
    row.ServiceGuid = "7A3F0C2E-0000-4000-8000-" + QByteArray::number(100000000000 + i);
    row.Kind = Services::KindNmx;
    row.Unit = 1 + i % 16;
    row.Label = "Service " + QByteArray::number(i);
    // Kept below 30000 so that the value fits an int16_t however many rows are asked for.
    row.Number = static_cast<int16_t>(i % 30000);
    row.PcrPid = 100;
    row.PrimaryIp = "239.1.1." + QByteArray::number(i % 250);
    row.PrimaryPort = 5000;
    row.PropertyNames[0] = "Encoder IP";
    row.PropertyValues[0] = "10.0.0.1";
    row.PropertyNames[1] = "Encoder UDP ID";
    row.PropertyValues[1] = "42";
    row.OnAirLabel = row.Label;
    return row;
}

struct Bench {
    explicit Bench(int rows) : log(dir.path(), clock) {
        for (int i = 0; i < rows; ++i)
            services.AddOrUpdateService(BenchRow(i));
    }
    QByteArray Request(QByteArrayView code) {
        ++counter;
        QByteArray request(4, '\0');
        for (int b = 0; b < 4; ++b)
            request[b] = static_cast<char>(counter >> (8 * b));
        return request.append(code);
    }
    // Members are built in the order declared here: log needs dir and clock, and context takes
    // five members above it, so moving either one up would use objects not yet built.
    QTemporaryDir dir;
    Base::ManualClock clock;
    Logs::ServerLog log;
    Services::ServiceTable services;
    Clients::ClientTable clients;
    Clients::DispatchSwitchFn dispatch;
    Clients::ClientContext context{clients, services, clock, log, dispatch};
    Clients::ClientPeer peer{"127.0.0.1", 40000, 5};
    quint32 counter = 0;
};

void BM_NextServiceRow(benchmark::State& state) {
    Bench bench(static_cast<int>(state.range(0)));
    // Sent before the timed loop, to learn which slot this peer has been given.
    const int slot =
        Clients::HandleClientMessage(bench.context, bench.peer, bench.Request("\xF1\xF1")).Slot;
    for (auto _ : state) {
        // Marking the rows pending again once all are fetched costs one pass per table, so
        // it adds a constant per row.
        if (bench.services.CountPendingServices(slot) == 0)
            bench.services.MarkAllServicesPending(slot);
        const auto outcome =
            Clients::HandleClientMessage(bench.context, bench.peer, bench.Request("\xA1\x01"));
        benchmark::DoNotOptimize(outcome.Reply);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NextServiceRow)->Arg(100)->Arg(1000)->Arg(10000)->MinTime(0.5);

void BM_PendingRowCount(benchmark::State& state) {
    Bench bench(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto outcome =
            Clients::HandleClientMessage(bench.context, bench.peer, bench.Request("\xA1\x02"));
        benchmark::DoNotOptimize(outcome.Reply);
    }
}
BENCHMARK(BM_PendingRowCount)->Arg(100)->Arg(10000)->MinTime(0.5);

void BM_SixtyFourClientsFetchAllRows(benchmark::State& state) {
    constexpr int kRows = 5000;
    Bench bench(kRows);
    for (auto _ : state) {
        // The swap is left out of the timing. With an empty table the same peers start as new
        // conversations in every round.
        state.PauseTiming();
        Clients::ClientTable fresh;
        bench.clients = fresh;
        state.ResumeTiming();
        qint64 bytes = 0;
        for (int client = 0; client < Clients::ClientTable::kSlots; ++client) {
            // The port and the last number change with the client, so no two clients of a round
            // present the same peer.
            const Clients::ClientPeer peer{"127.0.0.1", 40000 + client, 5 + client};
            // Bounded by the rows pending for the new conversation, plus the empty reply.
            for (int i = 0; i <= kRows; ++i) {
                const auto outcome =
                    Clients::HandleClientMessage(bench.context, peer, bench.Request("\xA1\x01"));
                bytes += outcome.Reply->size();
                // Six bytes are a bare head without a row, so this client has reached the end of
                // the table.
                if (outcome.Reply->size() == 6)
                    break;
            }
        }
        state.SetBytesProcessed(state.bytes_processed() + bytes);
    }
    // Counts rows, not requests: the empty reply that ends each client's fetch is left out.
    state.SetItemsProcessed(state.iterations() * kRows * Clients::ClientTable::kSlots);
}
BENCHMARK(BM_SixtyFourClientsFetchAllRows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
