#!/bin/sh
# wine_com_port.sh WINE-RUN PREFIX WINE KAVREL.EXE
# kavrel.exe sends through COM5, which the Wine prefix maps to a
# pseudo-terminal held by socat; the bytes and the line settings Wine gave
# it are checked on the Linux side.
set -eu
wine_run=$1 prefix=$2 wine=$3 tool=$4
work=$(mktemp -d)
socat_pid=
cleanup() {
  [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null || true
  rm -f "$prefix/dosdevices/com5"
  rm -rf "$work"
}
trap cleanup EXIT
"$wine_run" "$prefix" "$wine"  # the prefix exists
timeout 60 socat -u "PTY,link=$work/line,rawer" "OPEN:$work/received,creat,append" &
socat_pid=$!
i=0
while [ ! -e "$work/line" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
ln -sfn "$(readlink -f "$work/line")" "$prefix/dosdevices/com5"

check() {  # check BAUD PROTOCOL OPERATION HEX STOPB
  : >"$work/received"
  out=$(timeout 60 "$wine_run" "$prefix" "$wine" "$tool" send --port COM5 --baud "$1" "$2" "$3" --hold 100)
  i=0
  while [ "$(od -An -tx1 -v "$work/received" | tr -d ' \n')" != "$4" ] && [ $i -lt 100 ]; do
    sleep 0.05; i=$((i + 1))
  done
  got=$(od -An -tx1 -v "$work/received" | tr -d ' \n')
  settings=$(stty -F "$work/line" -a)
  echo "$out"
  [ "$got" = "$4" ] || { echo "COM5 received '$got', expected '$4'"; exit 1; }
  echo "$settings" | grep -q "speed $1 baud" || { echo "COM5 not at $1 baud: $settings"; exit 1; }
  for flag in "$5" cs8 -parenb -crtscts -opost -icanon -echo; do
    echo "$settings" | tr ' ;' '\n\n' | grep -qx -- "$flag" || {
      echo "COM5 lacks $flag: $settings"
      exit 1
    }
  done
}
# KONY runs 2 stop bits, PELCO-D 1.
check 2400 KONY left 017733017780 cstopb
check 19200 PELCO-D up ff010008001720ff010000000001 -cstopb
echo "COM5 carried both frames at the requested settings"
