#!/usr/bin/env bash
# Builds the benchmarks in release mode, runs every benchmark under bench/ (each bounded in time,
# the whole run under ten minutes) and prints one table: figure, our value, the reference
# measured in the same run, their ratio and the target. The raw output of every program stays
# in <build>/bench-results.
#
#   VELMAR_BENCH_BUILD_DIR  build folder (default build-bench)
#   VELMAR_BENCH_BUDGET_S   seconds for building and running together (default 570)
#   VELMAR_BENCH_SECONDS    length of the load test (default 60)
#   VELMAR_BENCH_IDLE_S     length of the idle CPU window (default 60)
set -uo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
budget=${VELMAR_BENCH_BUDGET_S:-570}
load_seconds=${VELMAR_BENCH_SECONDS:-60}
idle_seconds=${VELMAR_BENCH_IDLE_S:-60}
build=${VELMAR_BENCH_BUILD_DIR:-build-bench}
results="$build/bench-results"

bash tools/setup.sh || exit 1

echo "== building (Release) in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMAR_BENCH=ON -DVELMAR_SANITIZE=OFF \
  >/dev/null || exit 1
# Every benchmark program the bench/ folders define, found by name, plus what they start.
mapfile -t targets < <(cmake --build "$build" --target help |
  awk '$1 == "..." && $2 ~ /^bench_/ && $2 !~ /_autogen/ { print $2 }')
if [ ${#targets[@]} -eq 0 ]; then
  echo "no benchmark targets found" >&2
  exit 1
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" velmar-server encoder-sim \
  conductor-sim nmx-console-sim >"$build/bench-build.log" 2>&1 || {
  tail -30 "$build/bench-build.log" >&2
  exit 1
}

# velmar-server names its zone file in TZ when TZ is unset (main.cpp), so that a local time is
# not a stat of /etc/localtime; the benchmark hosts that stand in for it run the same way.
if [ -z "${TZ:-}" ] && [ -e /etc/localtime ]; then
  export TZ=:/etc/localtime
fi

rm -rf "$results"
mkdir -p "$results"
figures="$results/figures.txt"
: >"$figures"
bin="$build/bin"
failed=()

# run NAME LIMIT_S ARGS...: runs one program under its own time limit and the overall budget.
run() {
  local name=$1 limit=$2
  shift 2
  local left=$((budget - (SECONDS - started)))
  if [ "$left" -lt 10 ]; then
    echo "== $name: skipped, the time budget is spent"
    failed+=("$name (skipped)")
    return
  fi
  [ "$limit" -gt "$left" ] && limit=$left
  echo "== $name (at most ${limit} s)"
  local t0=$SECONDS
  timeout -k 5 "$limit" "$bin/$name" "$@" >"$results/$name.out" 2>&1
  local status=$?
  echo "   $((SECONDS - t0)) s, exit status $status"
  if [ $status -ne 0 ]; then
    failed+=("$name (status $status)")
    tail -5 "$results/$name.out" | sed 's/^/   | /'
  fi
}

# gbench_lines PREFIX JSON...: Google Benchmark reports as "<prefix>.<case>.<unit> value" lines.
gbench_lines() {
  local prefix=$1
  shift
  awk -v prefix="$prefix" '
    /"name":/ { n = $0; sub(/.*"name": "/, "", n); sub(/".*/, "", n)
                gsub(/\/(min_time|iterations|repeats):[0-9.]+/, "", n) }
    /"real_time":/ { t = $2; sub(/,$/, "", t) }
    /"time_unit":/ { u = $2; gsub(/[",]/, "", u)
                     f = (u == "ns") ? 1e-6 : (u == "us") ? 1e-3 : (u == "ms") ? 1 : 1000
                     printf "%s.%s.ms %.6g\n", prefix, n, t * f }
    /"bytes_per_second":/ { b = $2; sub(/,$/, "", b); printf "%s.%s.mbps %.6g\n", prefix, n, b / 1e6 }
    /"items_per_second":/ { i = $2; sub(/,$/, "", i); printf "%s.%s.items %.6g\n", prefix, n, i }
    /"MB":/ { m = $2; sub(/,$/, "", m); printf "%s.%s.size_mb %.6g\n", prefix, n, m }
  ' "$@"
}

# A Google Benchmark program: its JSON report becomes "gb.<program>.<case>.<unit> value" lines.
run_gbench() {
  local name=$1 limit=$2
  shift 2
  run "$name" "$limit" --benchmark_out="$results/$name.json" --benchmark_out_format=json "$@"
  [ -f "$results/$name.json" ] || return
  gbench_lines "gb.$name" "$results/$name.json" >>"$figures"
}

# run_gbench_apart NAME LIMIT_S REPEATS: each case of the program in a process of its own, all
# cases in turn REPEATS times, so that no case runs on a heap that another left behind and a
# passing load on the machine meets every case alike. Each figure is the median of its runs.
run_gbench_apart() {
  local name=$1 limit=$2 repeats=$3
  local files=() cases r c i=0
  mapfile -t cases < <("$bin/$name" --benchmark_list_tests=true 2>/dev/null)
  for r in $(seq "$repeats"); do
    for c in "${cases[@]}"; do
      i=$((i + 1))
      rm -f "$results/$name.$i.json"
      run "$name" "$limit" --benchmark_filter="^$c\$" --benchmark_out="$results/$name.$i.json" \
        --benchmark_out_format=json >/dev/null
      [ -f "$results/$name.$i.json" ] && files+=("$results/$name.$i.json")
    done
  done
  echo "== $name: ${#cases[@]} cases, $repeats runs of each, medians"
  [ ${#files[@]} -gt 0 ] || return
  gbench_lines "gb.$name" "${files[@]}" | sort -k1,1 -k2,2g |
    awk 'function flush() { if (n > 0) print key, v[int((n + 1) / 2)] }
         $1 != key { flush(); key = $1; n = 0 }
         { v[++n] = $2 }
         END { flush() }' >>"$figures"
}

# (Not "ldd | grep -q": grep leaving early would fail the pipe under pipefail.)
is_gbench() { [[ $(ldd "$1" 2>/dev/null) == *libbenchmark* ]]; }

# The programs with their own command lines, in the order they run: the CPU-bound ones first,
# then those driven by the server's timers.
# The servers that bench_client_load starts are helpers, not benchmarks of their own.
special=(bench_client_load bench_load bench_server_startup bench_splice_latency
  bench_conductor_discovery bench_client_echo_ref bench_client_host)
is_special() {
  local s
  for s in "${special[@]}"; do [ "$s" = "$1" ] && return 0; done
  return 1
}

echo "== running, machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for name in "${targets[@]}"; do
  [ -x "$bin/$name" ] || continue
  if ! is_special "$name" && is_gbench "$bin/$name"; then
    if [ "$name" = bench_nmx_reader ]; then
      # The parsers compared there allocate tens of megabytes per run, so their figures depend on
      # the heap (pugixml's small-list time moved from 9 to 16 ms with the order of the cases
      # alone): each case runs in a process of its own, under fixed malloc thresholds.
      GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824 \
        run_gbench_apart "$name" 60 5
    else
      run_gbench "$name" 180
    fi
  fi
done

if [ -x "$bin/bench_client_load" ]; then
  run bench_client_load 240 5
  # "reference glib 64 76785 771.0 1361.9": server, event loop, clients, requests/s, p50, p99.
  awk '($1 == "reference" || $1 == "clients") && NF >= 6 {
         who = ($1 == "reference") ? "ref" : "ours"; loop = ($2 == "glib") ? "glib" : "noglib"
         printf "proto.%s.%s.%s.rps %s\nproto.%s.%s.%s.p50 %s\nproto.%s.%s.%s.p99 %s\n",
           who, loop, $3, $4, who, loop, $3, $5, who, loop, $3, $6 }' \
    "$results/bench_client_load.out" >>"$figures"
fi
if [ -x "$bin/bench_load" ]; then
  run bench_load $((load_seconds + 90)) --seconds "$load_seconds"
fi
if [ -x "$bin/bench_server_startup" ]; then
  run bench_server_startup $((idle_seconds + 330)) --idle-seconds "$idle_seconds"
fi
for name in bench_load bench_server_startup; do
  [ -f "$results/$name.out" ] && awk '$1 == "FIGURE" { print $2, $3 }' "$results/$name.out" >>"$figures"
done
if [ -x "$bin/bench_splice_latency" ]; then
  run bench_splice_latency 300
  sed -n -E 's/^sequential: ([0-9]+) switches.*median ([0-9.]+) ms, best ([0-9.]+) ms, worst ([0-9.]+) ms.*/splice.count \1\nsplice.median_ms \2\nsplice.best_ms \3\nsplice.worst_ms \4/p' \
    "$results/bench_splice_latency.out" >>"$figures"
  sed -n -E 's/^burst: .*; ([0-9]+) selects at ([0-9]+) distinct encoders, ([0-9]+) rows switched, ([0-9]+) given up; last select ([0-9.]+) ms after the first A1 10.*/burst.selects \1\nburst.encoders \2\nburst.switched \3\nburst.given_up \4\nburst.last_ms \5/p' \
    "$results/bench_splice_latency.out" >>"$figures"
fi
if [ -x "$bin/bench_conductor_discovery" ]; then
  run bench_conductor_discovery 330
  sed -n -E 's/^discovery of ([0-9]+) units x ([0-9]+) channels: ([0-9]+) of ([0-9]+) rows resolved in ([0-9]+) ms; peak memory ([0-9]+) KiB.*/discovery.resolved \3\ndiscovery.expected \4\ndiscovery.ms \5\ndiscovery.peak_kib \6/p' \
    "$results/bench_conductor_discovery.out" >>"$figures"
fi
# Anything else under bench/ runs too; its figures are in its output, not in the table.
for name in "${targets[@]}"; do
  [ -x "$bin/$name" ] || continue
  if ! is_special "$name" && ! is_gbench "$bin/$name"; then
    run "$name" 120
  fi
done

declare -A F
while read -r key value; do
  [ -n "$key" ] && F[$key]=$value
done <"$figures"

f() { echo "${F[$1]:-}"; }
# num VALUE DECIMALS
num() { awk -v v="$1" -v d="$2" 'BEGIN { if (v == "") print "-"; else printf "%.*f", d, v }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b + 0 == 0) print ""; else printf "%.4g", a / b }'; }
# verdict VALUE OP LIMIT: "met" or "MISSED" (or "-" without a value).
verdict() {
  awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN {
    if (v == "") { print "-"; exit }
    ok = (op == ">=") ? (v + 0 >= l + 0) : (op == "<=") ? (v + 0 <= l + 0) : (op == "<") ? (v + 0 < l + 0) : (v + 0 == l + 0)
    print ok ? "met" : "MISSED" }'
}

table="$results/table.md"
{
  echo "| figure | ours | reference | ratio | target | |"
  echo "|---|---|---|---|---|---|"
} >"$table"
# row LABEL OURS REFERENCE RATIO TARGET VERDICT
row() { printf '| %s | %s | %s | %s | %s | %s |\n' "$@" >>"$table"; }

for loop in glib noglib; do
  loopname=$([ $loop = glib ] && echo "GLib dispatcher" || echo "QT_NO_GLIB=1")
  for n in 1 64; do
    ours=$(f proto.ours.$loop.$n.rps) ref=$(f proto.ref.$loop.$n.rps) r=$(div "$ours" "$ref")
    row "protocol, $n client(s), $loopname: requests/s" "$(num "$ours" 0)" "$(num "$ref" 0) (Qt echo server)" \
      "$(num "$r" 2)" ">= 0.8 x" "$(verdict "$r" ">=" 0.8)"
    ours=$(f proto.ours.$loop.$n.p50) ref=$(f proto.ref.$loop.$n.p50) r=$(div "$ours" "$ref")
    row "protocol, $n client(s), $loopname: p50 latency (us)" "$(num "$ours" 1)" "$(num "$ref" 1)" "$(num "$r" 2)" "" ""
    ours=$(f proto.ours.$loop.$n.p99) ref=$(f proto.ref.$loop.$n.p99) r=$(div "$ours" "$ref")
    row "protocol, $n client(s), $loopname: p99 latency (us)" "$(num "$ours" 1)" "$(num "$ref" 1)" \
      "$(num "$r" 2)" "<= 1.5 x" "$(verdict "$r" "<=" 1.5)"
  done
done

base=$(f gb.bench_client_rows.BM_NextServiceRow/100.ms)
for rows in 100 1000 10000; do
  ours=$(f gb.bench_client_rows.BM_NextServiceRow/$rows.ms)
  us=$(awk -v v="$ours" 'BEGIN { if (v != "") print v * 1000 }')
  r=$(div "$ours" "$base")
  if [ $rows = 10000 ]; then target="<= 2 x" verdict=$(verdict "$r" "<=" 2); else target="" verdict=""; fi
  row "A1 01, time per row at $rows rows (us)" "$(num "$us" 2)" "$(num "$(awk -v v="$base" 'BEGIN { if (v != "") print v * 1000 }')" 2) (at 100 rows)" \
    "$(num "$r" 2)" "$target" "$verdict"
done

ours=$(f gb.bench_server_import.BM_ImportTenThousandServices.ms)
ref=$(f gb.bench_server_import.BM_ReadImportFileOnly.ms)
row "import of 10,000 services from the device list (ms)" "$(num "$ours" 1)" "$(num "$ref" 1) (plain read of the file)" \
  "$(num "$(div "$ours" "$ref")" 1)" "" ""
ref=$(f gb.bench_server_import.BM_StoreTenThousandBuiltRows.ms)
row "import of 10,000 services: storing the built rows alone (ms)" "$(num "$ref" 1)" "" "" "" ""

for size in 20 110; do
  mb=$(f gb.bench_nmx_reader.BM_ParseDeviceList/$size.size_mb)
  label="device list 200 x $size ($(num "$mb" 1) MB)"
  read_file=$(f gb.bench_nmx_reader.BM_ReadNmxDeviceFile/$size.mbps)
  parse=$(f gb.bench_nmx_reader.BM_ParseDeviceList/$size.mbps)
  pugi=$(f gb.bench_nmx_reader.BM_PugixmlDomParse/$size.mbps)
  plain=$(f gb.bench_nmx_reader.BM_ReadFileOnly/$size.mbps)
  pugi_file=$(f gb.bench_nmx_reader.BM_PugixmlLoadFile/$size.mbps)
  r=$(div "$read_file" "$pugi_file")
  row "$label: our read from the file (MB/s)" "$(num "$read_file" 0)" "$(num "$pugi_file" 0) (pugixml DOM parse from the file)" \
    "$(num "$r" 2)" ">= 1 x" "$(verdict "$r" ">=" 1)"
  r=$(div "$parse" "$pugi")
  row "$label: our parse in memory (MB/s)" "$(num "$parse" 0)" "$(num "$pugi" 0) (pugixml DOM parse in memory)" \
    "$(num "$r" 2)" ">= 1 x" "$(verdict "$r" ">=" 1)"
  row "$label: our read from the file against a plain read (MB/s)" "$(num "$read_file" 0)" "$(num "$plain" 0) (plain read)" \
    "$(num "$(div "$read_file" "$plain")" 3)" "" ""
done

v=$(f splice.median_ms)
row "switch A1 10 -> select at encoder-sim, median of $(f splice.count) (ms)" "$(num "$v" 0)" "" "" "<= 600" "$(verdict "$v" "<=" 600)"
v=$(f splice.worst_ms)
row "switch A1 10 -> select at encoder-sim, worst of $(f splice.count) (ms)" "$(num "$v" 0)" "" "" "<= 1100" "$(verdict "$v" "<=" 1100)"
v=$(f burst.switched)
row "100 simultaneous switches: rows switched, none given up" "$(num "$v" 0) ($(num "$(f burst.given_up)" 0) given up)" "" "" "100" "$(verdict "$v" "==" 100)"
row "100 simultaneous switches: last select after the first A1 10 (ms)" "$(num "$(f burst.last_ms)" 0)" "" "" "" ""
row "discovery of 16 x 200 channels at conductor-sim: all rows resolved (ms)" "$(num "$(f discovery.ms)" 0)" "" "" \
  "$(num "$(f discovery.expected)" 0) rows" "$(verdict "$(f discovery.resolved)" "==" "$(f discovery.expected)")"

row "velmar-server start-up to the first reply, large configuration (ms)" "$(num "$(f server_startup_ms)" 0)" "" "" "" ""
row "velmar-server: every row listed (ms)" "$(num "$(f server_rows_listed_ms)" 0)" "" "" "" ""
row "velmar-server: every Conductor channel resolved (ms)" "$(num "$(f server_channels_resolved_ms)" 0)" "" "" "" ""
v=$(f server_rss_resolved_mib)
row "velmar-server resident memory, large configuration loaded (MiB)" "$(num "$v" 1)" "" "" "< 100" "$(verdict "$v" "<" 100)"
v=$(f server_rss_peak_mib)
row "velmar-server peak resident memory, large configuration (MiB)" "$(num "$v" 1)" "" "" "< 100" "$(verdict "$v" "<" 100)"
v=$(f server_idle_cpu_percent)
row "velmar-server idle CPU over $(num "$(f server_idle_seconds)" 0) s (% of one core)" "$(num "$v" 3)" "" "" "< 0.5" "$(verdict "$v" "<" 0.5)"

row "load test: requests answered per second" "$(num "$(f load_requests_per_s)" 0)" "" "" "" ""
v=$(f load_exactly_once)
row "load test: every request answered exactly once (sent / answered / lost / duplicated)" \
  "$(num "$(f load_sent)" 0) / $(num "$(f load_answered)" 0) / $(num "$(f load_lost)" 0) / $(num "$(f load_duplicated)" 0)" "" "" "all once" \
  "$(verdict "$v" "==" 1)"
row "load test: p50 / p99 / worst latency (us)" "$(num "$(f load_p50_us)" 0) / $(num "$(f load_p99_us)" 0) / $(num "$(f load_max_us)" 0)" "" "" "" ""
row "load test: server resident memory, start / end (MiB)" "$(num "$(f load_rss_start_mib)" 1) / $(num "$(f load_rss_end_mib)" 1)" "" "" "" ""
row "load test: server open descriptors, start / end" "$(num "$(f load_fds_start)" 0) / $(num "$(f load_fds_end)" 0)" "" "" "" ""
v=$(f load_server_alive)
row "load test: server alive and closed cleanly afterwards" "$([ "$v" = 1.000 ] && echo yes || echo no), exit $(num "$(f load_server_exit_code)" 0)" "" "" "yes, exit 0" \
  "$(verdict "$(f load_server_exit_code)" "==" 0)"

echo
echo "Velmar Server benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $((SECONDS - started)) s in all"
cat "$table"
if [ ${#failed[@]} -gt 0 ]; then
  echo
  echo "Programs that failed: ${failed[*]} (outputs in $results)"
  exit 1
fi
