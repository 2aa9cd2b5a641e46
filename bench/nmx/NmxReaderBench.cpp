// Benchmarks of the NMX device-list reader: bytes per second of our reader beside merely reading
// the file and a full DOM parse by pugixml of the same content as well-formed XML, both in memory
// and from the file, and the time to build the service rows of 16 units and to compare a refresh
// with them.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>
#include <pugixml.hpp>

#include "DeviceListGenerator.h"
#include "nmx/NmxDeviceReader.h"
#include "nmx/NmxServiceRows.h"

namespace {

// The unit of 200 encoders x 20 services, and one of about 50 MB.
constexpr int kEncoders = 200;
// Services per encoder, not per unit: 200 x 20 gives 4000 services in one unit, and 200 x 110
// gives 22000.
constexpr int kServicesSmall = 20;
constexpr int kServicesLarge = 110;

// One input in both spellings, in memory and on disk, so that the parsers are compared on the same
// encoders and services.
struct Sample {
    QByteArray Markers;      // what the console program writes
    QByteArray WellFormed;   // the same content as well-formed XML
    QString Path;            // Markers on disk
    QString WellFormedPath;  // WellFormed on disk
};

// Generates a sample on the first request for a size and returns the stored one afterwards.
// Callers fetch it before their timed loop, so generation is not measured. The reference stays
// valid when another size is added, because std::map does not move its elements. The static
// directory keeps the files until the program ends.
const Sample& GetSample(int services) {
    static QTemporaryDir dir;
    static std::map<int, Sample> samples;
    auto found = samples.find(services);
    if (found != samples.end())
        return found->second;
    NmxSim::GeneratorOptions options;
    options.Encoders = kEncoders;
    options.ServicesPerEncoder = services;
    Sample sample;
    sample.Markers = NmxSim::GenerateDeviceList(options);
    // Only this option changes between the two calls, which keeps the unit's dimensions equal in
    // both texts.
    options.WellFormed = true;
    sample.WellFormed = NmxSim::GenerateDeviceList(options);
    sample.Path = dir.filePath(QStringLiteral("NMX_%1.xml").arg(services));
    sample.WellFormedPath = dir.filePath(QStringLiteral("NMX_%1_well_formed.xml").arg(services));
    for (const auto& [path, bytes] : {std::pair{sample.Path, sample.Markers},
                                      std::pair{sample.WellFormedPath, sample.WellFormed}}) {
        // The QFile is local to the loop body, so each file is flushed and closed before a
        // benchmark opens it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::abort();
    }
    return samples.emplace(services, std::move(sample)).first->second;
}

void BM_ParseDeviceList(benchmark::State& state) {
    const Sample& sample = GetSample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Nmx::DeviceListRead read = Nmx::ParseNmxDeviceList(sample.Markers);
        benchmark::DoNotOptimize(read);
    }
    // The library divides this total by the measured time; iterations times input size gives bytes
    // per second.
    state.SetBytesProcessed(state.iterations() * sample.Markers.size());
    state.counters["MB"] = sample.Markers.size() / 1e6;
}

void BM_ReadNmxDeviceFile(benchmark::State& state) {
    const Sample& sample = GetSample(static_cast<int>(state.range(0)));
    // Declared outside the loop, so building the table is not timed and every pass reads into the
    // same slot 17.
    Nmx::NmxConfigTable table;
    for (auto _ : state)
        benchmark::DoNotOptimize(Nmx::ReadNmxDeviceFile(table, 17, sample.Path));
    state.SetBytesProcessed(state.iterations() * sample.Markers.size());
}

// The floor for BM_ReadNmxDeviceFile: the same file is opened, read whole and closed in each pass,
// with no parsing.
void BM_ReadFileOnly(benchmark::State& state) {
    const Sample& sample = GetSample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QFile file(sample.Path);
        if (!file.open(QIODevice::ReadOnly))
            std::abort();
        QByteArray bytes = file.readAll();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * sample.Markers.size());
}

void BM_PugixmlDomParse(benchmark::State& state) {
    const Sample& sample = GetSample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        pugi::xml_document doc;
        // load_buffer parses a private copy, so the sample stays unchanged for the next pass and
        // the copying is part of the time.
        const pugi::xml_parse_result result =
            doc.load_buffer(sample.WellFormed.constData(), sample.WellFormed.size());
        if (!result)
            std::abort();
        benchmark::DoNotOptimize(doc);
    }
    // Counted on the well-formed text, whose size may differ from Markers; compare times as well
    // as rates.
    state.SetBytesProcessed(state.iterations() * sample.WellFormed.size());
}

void BM_PugixmlLoadFile(benchmark::State& state) {
    const Sample& sample = GetSample(static_cast<int>(state.range(0)));
    const std::string path = sample.WellFormedPath.toStdString();
    for (auto _ : state) {
        pugi::xml_document doc;
        if (!doc.load_file(path.c_str()))
            std::abort();
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(state.iterations() * sample.WellFormed.size());
}

// The default slots of 16 units of 200 x 20 services, stored as 64000 rows.
struct SixteenUnits {
    // Fills slots 1 to 16 by parsing generated text, so the rows are later built from what the
    // reader really delivers.
    SixteenUnits() {
        for (int unit = 1; unit <= Nmx::NmxConfigTable::kUnits; ++unit) {
            NmxSim::GeneratorOptions options;
            options.Unit = unit;
            options.Encoders = kEncoders;
            options.ServicesPerEncoder = kServicesSmall;
            nmx.Slot(unit)->Encoders =
                Nmx::ParseNmxDeviceList(NmxSim::GenerateDeviceList(options)).Config.Encoders;
        }
    }
    Nmx::NmxConfigTable nmx;
};

void BM_BuildRowsOf16Units(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the
    // iteration count; the 16 units are parsed once.
    static SixteenUnits units;
    for (auto _ : state) {
        // A new table in each pass makes every build start without earlier rows; creating and
        // destroying it is timed too.
        Services::ServiceTable table;
        table.EnsureRows(101);
        for (int unit = 1; unit <= Nmx::NmxConfigTable::kUnits; ++unit)
            Nmx::BuildNmxServiceTable(units.nmx, table, unit, 0);
        benchmark::DoNotOptimize(table.RowCount());
    }
    state.counters["rows"] = Nmx::NmxConfigTable::kUnits * kEncoders * kServicesSmall;
}

// One unit's refresh compared with the rows of all 16 units; every service carries its own
// content except that service 1 of each encoder carries service 2's.
void BM_CompareRefreshOfOneUnit(benchmark::State& state) {
    static SixteenUnits units;
    Services::ServiceTable table;
    table.EnsureRows(101);
    for (int unit = 1; unit <= Nmx::NmxConfigTable::kUnits; ++unit)
        Nmx::BuildNmxServiceTable(units.nmx, table, unit, 0);
    Nmx::NmxConfigTable& nmx = units.nmx;
    // Starts from a copy of unit 5's default slot, so the edits below leave the default alone.
    // Repeated calls of this function overwrite the slot and begin from the same state.
    nmx.Slot(Nmx::NmxConfigTable::CurrentSlot(5))->Encoders = nmx.Slot(5)->Encoders;
    // The size check covers indexes 1 and 2. With 20 services per encoder every encoder passes, so
    // 200 of the 4000 services are changed.
    for (Nmx::NmxEncoder& encoder : nmx.Slot(Nmx::NmxConfigTable::CurrentSlot(5))->Encoders)
        if (encoder.Services.size() > 2) {
            const Nmx::NmxService& other = encoder.Services[2];
            Nmx::NmxService& switched = encoder.Services[1];
            // Only these three fields are taken over; the service keeps the rest of its own entry,
            // including its ID.
            switched.PrimarySocketDestIP = other.PrimarySocketDestIP;
            switched.ServiceNumber = other.ServiceNumber;
            switched.Streams = other.Streams;
        }
    // The table is not rebuilt between passes: the first meets the default rows, later ones meet
    // the table as the previous pass left it.
    for (auto _ : state)
        Nmx::BuildNmxServiceTable(nmx, table, Nmx::NmxConfigTable::CurrentSlot(5), 5);
    state.counters["services"] = kEncoders * kServicesSmall;
}

}  // namespace

// Each Arg is a separate run and reaches the function as state.range(0), the services per encoder.
BENCHMARK(BM_ParseDeviceList)
    ->Arg(kServicesSmall)
    ->Arg(kServicesLarge)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadNmxDeviceFile)
    ->Arg(kServicesSmall)
    ->Arg(kServicesLarge)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileOnly)->Arg(kServicesSmall)->Arg(kServicesLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlDomParse)
    ->Arg(kServicesSmall)
    ->Arg(kServicesLarge)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlLoadFile)
    ->Arg(kServicesSmall)
    ->Arg(kServicesLarge)
    ->Unit(benchmark::kMillisecond);
// No Arg here or below: both functions fix their size at 20 services per encoder.
BENCHMARK(BM_BuildRowsOf16Units)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareRefreshOfOneUnit)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
