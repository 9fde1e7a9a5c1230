#!/usr/bin/env bash
# WS-Discovery of kavrel onvif, tested only inside a network namespace made
# here, with multicast on its own loopback: no probe leaves the machine.
#   discovery_test.sh KAVREL
set -euo pipefail
kavrel=$1
here=$(cd "$(dirname "$0")" && pwd)
if [[ ${KAVREL_IN_NETNS:-} != 1 ]]; then
  exec env KAVREL_IN_NETNS=1 timeout 60 unshare -rn "$0" "$@"
fi
ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo

work=$(mktemp -d)
pid=
listener=
trap 'kill $pid $listener 2>/dev/null || true; rm -rf "$work"' EXIT
node "$here/listen.js" 4000 >"$work/announce.txt" &
listener=$!
for _ in $(seq 50); do
  grep -q listening "$work/announce.txt" 2>/dev/null && break
  sleep 0.1
done
# A UDP line needs no peer; nothing is sent on it here.
"$kavrel" onvif udp://127.0.0.1:9 --protocol PELCO-D --address 1 --listen 127.0.0.1:18080 \
  >"$work/service.log" 2>&1 &
pid=$!
for _ in $(seq 50); do
  grep -q "ONVIF service" "$work/service.log" && break
  sleep 0.1
done
grep -q "discoverable" "$work/service.log" || { cat "$work/service.log"; exit 1; }

node "$here/discover.js" 1500 >"$work/probe.json"
cat "$work/probe.json"
grep -q '"xaddrs":"http://127.0.0.1:18080/onvif/device_service"' "$work/probe.json"
grep -q '"done":1' "$work/probe.json"
kill -TERM "$pid"
wait "$pid" || true
wait "$listener" || true
cat "$work/announce.txt"
grep -qx Hello "$work/announce.txt"
grep -qx Bye "$work/announce.txt"
echo "discovery: Hello on start, the probe answered, Bye on stop"
