#!/usr/bin/env bash
# Runs the demo: installs what is missing, builds, writes a demo program folder, starts the
# equipment stand-ins on loopback and the server on that folder, and stops everything on Ctrl+C.
#
#   bash tools/run.sh [--headless] [--no-build] [--dir DIR] [--build-dir DIR] [--bin-dir DIR]
#                     [--client-port P] [--conductor-port P] [--encoder-base ADDRESS]
#                     [--screenshot FILE]
#
# The server opens its window when a display is there ($DISPLAY or $WAYLAND_DISPLAY) and runs
# headless otherwise, with --headless or with VELMAR_HEADLESS=1. The stand-ins' output goes to
# DIR/stand-ins/*.log.
# --screenshot FILE runs the window offscreen instead, switches a service and a channel, saves
# a picture of it and stops.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly startup_wait_s=60     # the server's start-up, with the NMX console run
readonly standin_wait_s=10
readonly stop_wait_s=10

build=${VELMAR_BUILD_DIR:-build}
bin=""
dir=""
headless=0
no_build=0
client_port=8950
conductor_port=8960
encoder_base=127.0.0.2
screenshot=""

usage() { sed -n '5,7p' "$0" | sed 's/^# \{0,1\}//'; }
fail() { echo "run.sh: $*" >&2; exit 1; }
while [ $# -gt 0 ]; do
  case $1 in
    --headless) headless=1 ;;
    --no-build) no_build=1 ;;
    --dir) dir=${2:?--dir needs a folder}; shift ;;
    --build-dir) build=${2:?--build-dir needs a folder}; shift ;;
    --bin-dir) bin=${2:?--bin-dir needs a folder}; shift ;;
    --client-port) client_port=${2:?--client-port needs a port}; shift ;;
    --conductor-port) conductor_port=${2:?--conductor-port needs a port}; shift ;;
    --encoder-base) encoder_base=${2:?--encoder-base needs an address}; shift ;;
    --screenshot) screenshot=$(realpath -m -- "${2:?--screenshot needs a file}"); shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done
bin=${bin:-$build/bin}
dir=$(realpath -m -- "${dir:-$build/demo}")
if [ "${VELMAR_HEADLESS:-0}" = 1 ] || { [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; }; then
  headless=1
fi

if [ "$no_build" = 0 ]; then
  bash tools/setup.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target velmar-server velmar-client encoder-sim \
    conductor-sim nmx-console-sim velmar-demo velmar-demo-screenshot
fi
programs=(velmar-server velmar-client encoder-sim conductor-sim nmx-console-sim velmar-demo)
[ -n "$screenshot" ] && programs+=(velmar-demo-screenshot)
for program in "${programs[@]}"; do
  [ -x "$bin/$program" ] || fail "$bin/$program is missing; build first (without --no-build)"
done

plan=$("$bin/velmar-demo" --dir "$dir" --console-sim "$bin/nmx-console-sim" \
  --client-port "$client_port" --conductor-port "$conductor_port" \
  --encoder-base "$encoder_base") || exit 1
logs="$dir/stand-ins"

encoders=()
channels=""
declare -A hint=()
while read -r key rest; do
  case $key in
    encoder) encoders+=("$rest") ;;
    channels) channels=$rest ;;
    list|switch|home|conductor) hint[$key]=$rest ;;
  esac
done <<<"$plan"

# Only the processes started here are stopped, each by its own id. A second Ctrl+C (or a
# TERM) while stopping is caught too, so the stand-ins are never left behind: headless it only
# hurries, with the window it ends the server without its questions.
standins=()
server=""
stopping=0
hurry=0
stop_all() {
  [ "$stopping" = 1 ] && return
  stopping=1
  trap 'hurry=1' INT TERM
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then
    kill -TERM "$server" 2>/dev/null || true
    [ "$headless" = 1 ] || echo "The server asks in its window before it closes (Ctrl+C again ends it at once)."
    local ticks=0
    while kill -0 "$server" 2>/dev/null; do
      if [ "$hurry" = 1 ] || { [ "$headless" = 1 ] && [ "$ticks" -ge $((stop_wait_s * 10)) ]; }; then
        kill -KILL "$server" 2>/dev/null || true
        break
      fi
      sleep 0.1
      ticks=$((ticks + 1))
    done
    wait "$server" 2>/dev/null || true
  fi
  for pid in "${standins[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${standins[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM
trap stop_all EXIT

# A port somebody else already serves would leave the demo talking to a stranger.
port_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null || fail "127.0.0.1:$1 is in use (another demo?); choose $2"
}
port_free "$client_port" "--client-port"
port_free "$conductor_port" "--conductor-port"

# Waits until the stand-in's log shows it ready ("encoder-sim ready ..."); fails when it ends
# first.
await_ready() {
  local pid=$1 log=$2 what=$3
  for _ in $(seq $((standin_wait_s * 10))); do
    grep -q "^${what%% *} ready" "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || fail "$what did not start: $(tail -n 3 "$log")"
    sleep 0.1
  done
  fail "$what is not ready after ${standin_wait_s}s; see $log"
}

for address in "${encoders[@]}"; do
  "$bin/encoder-sim" --address "$address" --port 5167 >"$logs/encoder-$address.log" 2>&1 &
  standins+=($!)
  await_ready $! "$logs/encoder-$address.log" "encoder-sim on $address:5167"
done
"$bin/conductor-sim" --host 127.0.0.1 --port "$conductor_port" --channels-file "$channels" \
  >"$logs/conductor-sim.log" 2>&1 &
standins+=($!)
await_ready $! "$logs/conductor-sim.log" "conductor-sim on 127.0.0.1:$conductor_port"

if [ -n "$screenshot" ]; then
  headless=1
  QT_QPA_PLATFORM=offscreen "$bin/velmar-demo-screenshot" --program-dir "$dir" --out "$screenshot" &
  server=$!
  status=0
  wait "$server" || status=$?
  server=""
  exit "$status"
fi

args=(--program-dir "$dir")
[ "$headless" = 1 ] && args+=(--headless)
"$bin/velmar-server" "${args[@]}" &
server=$!

# The listener opens at the end of the server's start-up; a bare connection takes no client slot.
ready=0
for _ in $(seq $((startup_wait_s * 10))); do
  if ! kill -0 "$server" 2>/dev/null; then
    ended=0
    wait "$server" || ended=$?
    server=""
    fail "velmar-server ended during its start-up (status $ended)"
  fi
  if (exec 3<>"/dev/tcp/127.0.0.1/$client_port") 2>/dev/null; then
    ready=1
    break
  fi
  sleep 0.1
done
[ "$ready" = 1 ] || fail "velmar-server does not listen on 127.0.0.1:$client_port after ${startup_wait_s}s"

client="$bin/velmar-client"
mode="with its window"
[ "$headless" = 1 ] && mode="headless"
cat <<EOF

Velmar Server runs $mode on $dir (clients: 127.0.0.1:$client_port).
Stand-ins: encoders on ${encoders[*]} (port 5167), Conductor on 127.0.0.1:$conductor_port; their output is in $logs.
In another terminal, list the services, switch one and bring it home:
  $client ${hint[list]}
  $client ${hint[switch]}
  $client ${hint[home]}
A Conductor channel switches the same way, in about 20 s (it shows the new input after the re-read):
  $client ${hint[conductor]}
Ctrl+C stops the server and the stand-ins.
EOF

# The server ends by Ctrl+C, SIGTERM or (with its window) File > Exit; then the stand-ins go.
status=0
wait "$server" || status=$?
server=""
exit "$status"
