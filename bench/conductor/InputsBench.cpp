// Benchmarks of the Conductor input readers: copying an input (a usual one, and an answer at the
// client's size cap packed with elements to remove), and applying an input list to a large
// service table.
#include <benchmark/benchmark.h>

#include "conductor/ConductorHttpClient.h"
#include "conductor/ConductorInputs.h"

namespace {

QByteArray UsualInput() {
    QByteArray text = "<input>\n  <id>31</id>\n  <input_label>Primary</input_label>\n";
    for (int i = 0; i < 8; ++i)
        text += "  <input_info>\n    <id>" + QByteArray::number(i) +
                "</id>\n    <codec>h264</codec>\n  </input_info>\n";
    return text + "  <network_input><uri>udp://239.1.1.1:5000</uri></network_input>\n</input>\n";
}

// Removing one element at a time by rebuilding the text would cost the square of this.
QByteArray PackedAnswer(qint64 bytes) {
    QByteArray text = "<input><input_label>Primary</input_label>";
    while (text.size() < bytes)
        text += "<id>1</id>\n<input_info>i</input_info>\n";
    return text + "</input>";
}

void BM_CloneUsualInput(benchmark::State& state) {
    const QByteArray input = UsualInput();
    for (auto _ : state)
        benchmark::DoNotOptimize(Conductor::CloneInputBody("7_Primary", input));
    state.SetBytesProcessed(state.iterations() * input.size());
}
BENCHMARK(BM_CloneUsualInput);

void BM_ClonePackedAnswer(benchmark::State& state) {
    const QByteArray input = PackedAnswer(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Conductor::CloneInputBody("7_Primary", input));
    state.SetBytesProcessed(state.iterations() * input.size());
}
BENCHMARK(BM_ClonePackedAnswer)
    ->Arg(64 * 1024)
    ->Arg(Conductor::ConductorHttpClient::kMaxAnswerBytes)
    ->Unit(benchmark::kMillisecond);

void BM_ApplyInputList(benchmark::State& state) {
    Services::ServiceTable services;
    const int rows = static_cast<int>(state.range(0));
    services.EnsureRows(rows);
    for (int i = 0; i < rows; ++i) {
        Services::ServiceEntry row;
        row.InUse = true;
        row.Kind = Services::KindConductor;
        row.ServiceGuid = QByteArray::number(100000 + i);
        services.AddOrUpdateService(row);
    }
    QByteArray list = "<inputs href=\"/live_events/1/inputs\">";
    for (int i = 1; i <= Conductor::kMaxInputs; ++i)
        list += "<input><id>" + QByteArray::number(i) + "</id><input_label>In" +
                QByteArray::number(i) + "</input_label><active>" + (i == 3 ? "true" : "false") +
                "</active></input>";
    list += "</inputs>";
    const QByteArray guid = QByteArray::number(100000 + rows / 2);
    for (auto _ : state)
        Conductor::ApplyInputList(services, guid, list);
}
BENCHMARK(BM_ApplyInputList)->Arg(101)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
