#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each of them (or the ones named).
#
#   bash tools/fuzz.sh [-t SECONDS] [-j PARALLEL] [-l] [TARGET...]
#
# -t  seconds each target runs (default 60); -j  targets run at once (default: half the cores);
# -l  list the targets and exit. Runs go to <build>/fuzz-runs/<target>/: the corpus grown there,
# the log, and artifacts/ with any input that crashed, leaked, hung or ran out of memory. A
# finding is reduced by hand (fuzz_<target> -minimize_crash=1 ...) and committed under
# fuzz/regressions/<target>/, where the ordinary test suite replays it for good.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
parallel=$(( ($(nproc) + 1) / 2 ))
list_only=0
while getopts "t:j:l" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) parallel=$OPTARG ;;
    l) list_only=1 ;;
    *) echo "usage: $0 [-t SECONDS] [-j PARALLEL] [-l] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if ! [[ $seconds =~ ^[0-9]+$ && $parallel =~ ^[1-9][0-9]*$ ]]; then
  echo "$0: -t and -j take whole numbers" >&2
  exit 2
fi

# Longest input per target, fitted to the format: device lists run to megabytes, settings files
# and CSV lists to tens of kilobytes, encoder answers and client requests to a few kilobytes.
declare -A max_len=(
  [ini_file]=65536
  [answer_framing]=16384
  [device_list]=1048576
  [additional_services]=131072
  [client_messages]=16384
  [additional_sources]=131072
  [channel_page]=262144
  [input_lists]=262144
)

build=${VELMAR_FUZZ_BUILD_DIR:-build-fuzz}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMAR_FUZZ=ON -DVELMAR_BENCH=OFF -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j"$(nproc)" --target velmar_fuzz_targets

available=()
for exe in "$build"/bin/fuzz_*; do
  [ -x "$exe" ] && available+=("${exe##*/fuzz_}")
done
if [ $list_only -eq 1 ]; then
  printf '%s\n' "${available[@]}"
  exit 0
fi
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${available[@]}")
for t in "${targets[@]}"; do
  if [ ! -x "$build/bin/fuzz_$t" ]; then
    echo "$0: no fuzz target $t (built: ${available[*]})" >&2
    exit 2
  fi
done

run_target() {
  local t=$1
  local work="$build/fuzz-runs/$t"
  mkdir -p "$work/corpus" "$work/artifacts"
  touch "$work/started"  # findings of earlier runs stay in artifacts/ but are not counted again
  local args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10
              -max_len="${max_len[$t]:-65536}" -print_final_stats=1
              -artifact_prefix="$work/artifacts/")
  [ -f "fuzz/dict/$t.dict" ] && args+=(-dict="fuzz/dict/$t.dict")
  # New inputs go to the first folder only: the committed corpus is read, never written.
  local folders=("$work/corpus" "fuzz/corpus/$t")
  [ -d "fuzz/regressions/$t" ] && folders+=("fuzz/regressions/$t")
  "$build/bin/fuzz_$t" "${args[@]}" "${folders[@]}" >"$work/log" 2>&1 || true
}

running=0
for t in "${targets[@]}"; do
  if [ $running -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "fuzzing $t for ${seconds}s"
  run_target "$t" &
  running=$((running + 1))
done
wait || true

findings=0
printf '%-22s %8s %14s %9s\n' target seconds executions findings
for t in "${targets[@]}"; do
  work="$build/fuzz-runs/$t"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  found=$(find "$work/artifacts" -type f -newer "$work/started" | wc -l)
  findings=$((findings + found))
  printf '%-22s %8s %14s %9s\n' "$t" "$seconds" "${execs:-?}" "$found"
  if [ "$found" -gt 0 ]; then
    find "$work/artifacts" -type f -newer "$work/started" -printf '    %p\n'
  fi
done
[ $findings -eq 0 ]
