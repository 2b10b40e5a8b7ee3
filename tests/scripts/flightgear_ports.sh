#!/usr/bin/env bash
# scripts/flightgear's choice of FlightGear's web-server port, with a stand-in fgfs that ends at once
# (FGFS): a port another program listens on is refused before fgfs starts; `--httpd 0` picks ports
# below the kernel's range for outgoing connections, which a closed connection may still hold and
# which fgfs then cannot bind. Needs Xvfb and dbus-run-session (installed with FlightGear); exits 77
# (ctest's skip) without them.
#   flightgear_ports.sh SOURCE_DIR SCRATCH
set -uo pipefail
source_dir="$1"
scratch="$2"
for tool in Xvfb dbus-run-session python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/install-deps all)"; exit 77; }
done
rm -rf "$scratch" && mkdir -p "$scratch"
trap 'kill "$listener" 2>/dev/null; rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
printf '#!/bin/sh\nexit 0\n' >"$scratch/fgfs" && chmod +x "$scratch/fgfs"

# A port another program listens on.
python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
print(s.getsockname()[1], flush=True)
time.sleep(60)' >"$scratch/port" &
listener=$!
for _ in $(seq 100); do [ -s "$scratch/port" ] && break; sleep 0.05; done
taken=$(cat "$scratch/port")
out=$(FGFS="$scratch/fgfs" timeout 30 "$source_dir/scripts/flightgear" --httpd "$taken" 2>&1)
status=$?
[ "$status" = 2 ] || fail "a taken port: exit $status, not 2 ($out)"
case "$out" in *"port $taken is taken by another program"*) ;; *) fail "a taken port: not said ($out)" ;; esac

# --httpd 0, several times: each port below the range for outgoing connections.
read -r low _ </proc/sys/net/ipv4/ip_local_port_range
for try in 1 2 3 4 5 6 7 8; do
  out=$(FGFS="$scratch/fgfs" TMPDIR="$scratch" timeout 60 "$source_dir/scripts/flightgear" --httpd 0 2>&1)
  port=$(printf '%s\n' "$out" | sed -n 's/^FlightGear at 127\.0\.0\.1:\([0-9]*\): loading$/\1/p')
  if [ -z "$port" ]; then
    fail "try $try: no port printed ($out)"
  elif [ "$port" -lt 10000 ] || [ "$port" -ge "$low" ]; then
    fail "try $try: port $port is not in 10000..$((low - 1))"
  fi
  case "$out" in *"fgfs ended while loading"*) ;; *) fail "try $try: the stand-in's end not said ($out)" ;; esac
done
[ -z "$(ls -A "$scratch" | grep -v '^fgfs$\|^port$')" ] || fail "left behind: $(ls "$scratch")"
[ "$failed" = 0 ] && echo "flightgear_ports: passed"
exit "$failed"
