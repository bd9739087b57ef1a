#!/usr/bin/env bash
# User-space sound servers for tests: no sound card needed, works as root.
#
#   sound-server.sh pulse DIR SINK[:RATE[:CHANNELS[:DESCRIPTION]]] ...
#     Starts PulseAudio with one null sink per SINK (default 48000 Hz, 2
#     channels; channel maps front-left,front-right[,rear-left,rear-right...])
#     listening on DIR/pulse.sock, and writes DIR/asound.conf, which makes
#     every sink an ALSA PCM of the same name (type pulse) and routes the
#     default PCM to the server. Prints the environment a client needs:
#       PULSE_SERVER=unix:DIR/pulse.sock
#       ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:DIR/asound.conf
#     Record a sink with: parec -d SINK.monitor --format=float32le ...
#     (one low-latency reader per monitor keeps the sinks paced).
#
#   sound-server.sh jack DIR [RATE [PERIOD [CHANNELS]]]
#     Starts jackd with the dummy driver (a paced clock, no hardware) under a
#     server name of its own. Prints JACK_DEFAULT_SERVER=NAME.
#
#   sound-server.sh stop DIR
#     Stops the servers started for DIR (by their process ids) and removes DIR.
#
# Exit status 2: the server binary is not installed (tests skip on it).
set -euo pipefail

die() { echo "sound-server: $*" >&2; exit 1; }

wait_for() {  # seconds, command...
  local t=$1; shift
  local end=$((SECONDS + t))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

channel_map() {
  local n=$1
  local names=(front-left front-right rear-left rear-right front-center lfe side-left side-right)
  local out=() i
  for ((i = 0; i < n; i++)); do
    if [ $i -lt ${#names[@]} ]; then out+=("${names[$i]}"); else out+=("aux$((i - ${#names[@]}))"); fi
  done
  (IFS=,; echo "${out[*]}")
}

start_pulse() {
  local dir=$1; shift
  command -v pulseaudio >/dev/null || exit 2
  mkdir -p "$dir/home" "$dir/runtime"
  chmod 700 "$dir/runtime"
  local sock="$dir/pulse.sock"
  local args=(-n --daemonize=no --exit-idle-time=-1 --system=false --disallow-exit
              --use-pid-file=false --log-target=stderr --log-level=error
              -L "module-native-protocol-unix socket=$sock auth-anonymous=1")
  local conf="$dir/asound.conf"
  : > "$conf"
  local sink_arg name rate ch desc first=""
  for sink_arg in "$@"; do
    IFS=: read -r name rate ch desc <<< "$sink_arg"
    rate=${rate:-48000}; ch=${ch:-2}; desc=${desc:-$name}
    [ -n "$first" ] || first=$name
    args+=(-L "module-null-sink sink_name=$name format=float32le rate=$rate channels=$ch channel_map=$(channel_map "$ch") sink_properties=device.description=$name")
    cat >> "$conf" <<CONF
pcm.$name { type pulse; server "unix:$sock"; device "$name"; hint { show on; description "$desc" } }
CONF
  done
  cat >> "$conf" <<CONF
pcm.!default { type pulse; server "unix:$sock"; hint { show on; description "Default output (test server)" } }
ctl.!default { type pulse; server "unix:$sock" }
CONF
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/home" \
    setsid pulseaudio "${args[@]}" > "$dir/pulse.log" 2>&1 < /dev/null &
  echo $! >> "$dir/pids"
  if ! wait_for 10 env PULSE_SERVER="unix:$sock" pactl info; then
    cat "$dir/pulse.log" >&2
    die "PulseAudio did not come up"
  fi
  [ -z "$first" ] || PULSE_SERVER="unix:$sock" pactl set-default-sink "$first"
  # An idle null sink renders seconds ahead and then makes a new stream wait
  # that long. A low-latency reader on each monitor keeps every sink
  # rendering in small blocks, like a sound card.
  for sink_arg in "$@"; do
    IFS=: read -r name rate ch desc <<< "$sink_arg"
    PULSE_SERVER="unix:$sock" setsid parec -d "$name.monitor" --latency-msec=5 --raw > /dev/null 2>&1 < /dev/null &
    echo $! >> "$dir/pids"
  done
  sleep 2.2  # what the sinks rendered ahead before the readers came
  echo "PULSE_SERVER=unix:$sock"
  echo "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:$conf"
}

start_jack() {
  local dir=$1 rate=${2:-48000} period=${3:-256} ch=${4:-2}
  command -v jackd >/dev/null || exit 2
  mkdir -p "$dir"
  local name="morvink-test-$$-$RANDOM"
  JACK_NO_AUDIO_RESERVATION=1 setsid jackd --no-realtime -n "$name" -d dummy -r "$rate" -p "$period" -P "$ch" -C 0 \
    > "$dir/jack.log" 2>&1 < /dev/null &
  echo $! >> "$dir/pids"
  if ! wait_for 10 env JACK_DEFAULT_SERVER="$name" JACK_NO_START_SERVER=1 jack_lsp; then
    cat "$dir/jack.log" >&2
    die "jackd did not come up"
  fi
  echo "JACK_DEFAULT_SERVER=$name"
}

stop_all() {
  local dir=$1 pid
  [ -d "$dir" ] || return 0
  if [ -f "$dir/pids" ]; then
    while read -r pid; do
      [ -n "$pid" ] || continue
      kill "$pid" 2>/dev/null || true
    done < "$dir/pids"
    while read -r pid; do
      [ -n "$pid" ] || continue
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    done < "$dir/pids"
  fi
  rm -rf "$dir"
}

case "${1:-}" in
  pulse) shift; [ $# -ge 1 ] || die "pulse DIR SINK..."; start_pulse "$@" ;;
  jack) shift; [ $# -ge 1 ] || die "jack DIR [RATE [PERIOD [CHANNELS]]]"; start_jack "$@" ;;
  stop) shift; [ $# -eq 1 ] || die "stop DIR"; stop_all "$1" ;;
  *) die "usage: sound-server.sh pulse|jack|stop DIR ..." ;;
esac
