// Import of one NMX unit of 10,000 services (500 encoders x 20) from its stored device list into
// a fresh service table, beside the plain read of the same file and the storing of the same
// rows already built, which bound it from below.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include "DeviceListGenerator.h"
#include "nmx/NmxDeviceReader.h"
#include "nmx/NmxServiceRows.h"
#include "services/ServiceTable.h"

namespace {

// Times three amounts of work on one generated device list: the full import, the bare file read,
// and the storing of rows built in advance. All three take the list from DeviceListPath, which
// writes it on first use, so each benchmark calls that before its timed loop. Setup failures abort
// the process, since a timing without valid input would mean nothing.
constexpr int kEncoders = 500;
constexpr int kServicesPerEncoder = 20;
constexpr int kServices = kEncoders * kServicesPerEncoder;
constexpr int kUnit = 1;

// The folder is declared before the path because the initialiser writes into it. Both are static,
// so the list is generated once and the folder is removed at program exit.
const QString& DeviceListPath() {
    static QTemporaryDir dir;
    static const QString path = [] {
        NmxSim::GeneratorOptions options;
        options.Unit = kUnit;
        options.Encoders = kEncoders;
        options.ServicesPerEncoder = kServicesPerEncoder;
        const QByteArray list = NmxSim::GenerateDeviceList(options);
        const QString file = dir.filePath(QStringLiteral("NMX_Default_1.xml"));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(list) != list.size())
            std::abort();
        return file;
    }();
    return path;
}

qint64 FileSize() {
    return QFile(DeviceListPath()).size();
}

void BM_ImportTenThousandServices(benchmark::State& state) {
    const QString& path = DeviceListPath();
    int rows = 0;
    for (auto _ : state) {
        // Both tables are new in each pass, so rows are added and not updated; their construction
        // and destruction count towards the measured time.
        Nmx::NmxConfigTable nmx;
        Services::ServiceTable table;
        table.EnsureRows(Services::ServiceTable::kInitialRows);
        if (Nmx::ReadNmxDeviceFile(nmx, kUnit, path) != Nmx::DeviceFileStatus::Read)
            std::abort();
        Nmx::BuildNmxServiceTable(nmx, table, kUnit, 0);
        rows = table.RowCount();
        benchmark::DoNotOptimize(rows);
    }
    // Guards against a fast but incomplete import. The check is a lower bound: the table may hold
    // more rows than the 10,000 services.
    if (rows < kServices)
        state.SkipWithError("fewer rows than services");
    state.SetItemsProcessed(state.iterations() * kServices);
    state.SetBytesProcessed(state.iterations() * FileSize());
}
BENCHMARK(BM_ImportTenThousandServices)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ReadImportFileOnly(benchmark::State& state) {
    const QString& path = DeviceListPath();
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            std::abort();
        // Only the bytes are fetched, without parsing, so the gap to the full import is the cost
        // of parsing, building and storing.
        QByteArray bytes = file.readAll();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * FileSize());
}
BENCHMARK(BM_ReadImportFileOnly)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// The table's share of the import: the same 10,000 rows, built beforehand, stored one by one.
void BM_StoreTenThousandBuiltRows(benchmark::State& state) {
    // Reading and building happen before the loop and stay out of the timing.
    Nmx::NmxConfigTable nmx;
    if (Nmx::ReadNmxDeviceFile(nmx, kUnit, DeviceListPath()) != Nmx::DeviceFileStatus::Read)
        std::abort();
    std::vector<Services::ServiceEntry> built;
    built.reserve(kServices);
    for (const Nmx::NmxEncoder& encoder : nmx.Slot(kUnit)->Encoders)
        for (const Nmx::NmxService& service : encoder.Services)
            built.push_back(Nmx::BuildNmxServiceEntry(encoder, service, kUnit));
    for (auto _ : state) {
        Services::ServiceTable table;
        table.EnsureRows(Services::ServiceTable::kInitialRows);
        for (const Services::ServiceEntry& row : built)
            table.AddOrUpdateService(row);
        benchmark::DoNotOptimize(table.RowCount());
    }
    // Counts the rows really built, not kServices, so the rate stays right if the reader yields a
    // different number.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(built.size()));
}
BENCHMARK(BM_StoreTenThousandBuiltRows)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
