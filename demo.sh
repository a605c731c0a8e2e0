#!/bin/sh
# Sends a names-and-rates file to the simulated cash register: builds tolvek, runs the DOS
# program build/dos/tolvek.exe in DOSBox with the register simulator (kasa-sim) on COM1, shows
# the register's progress while the block goes out (in place on a terminal; into a log at each
# quarter of the block and at its end), then the operator's screen, the control
# listing the register prints, and tolvek's exit status (which is also this script's status).
# With --linux it runs the Linux build, build/host/tolvek, against kasa-sim on a pseudo-terminal
# instead (no DOSBox needed): the same lines, listing and status, and tolvek's progress line.
#
#   ./demo.sh [DATAFILE] [--speed 9600|19200] [--dos 5.0|6.22] [--scenario SCENARIO] [--linux]
#
# DATAFILE defaults to examples/baza.txt (CP852, CR LF lines, name TAB rate code). Under DOS
# 5.0 (the default) every byte waits for a timer tick, about 18 bytes a second; 6.22 sends at
# line speed (with --linux, 5.0 is tolvek --paced). Scenarios are kasa-sim's: ack (default),
# nak, other=0x00, silent, cts=never, ... (a pseudo-terminal has no CTS and no speed: with
# --linux, not cts=... or baud=...; the script says so).
set -eu

repo=$(cd "$(dirname "$0")" && pwd)
datafile=$repo/examples/baza.txt
speed=19200
dos=5.0
scenario=ack
linux=no

usage() {
  sed -n 's/^#   //p' "$0" >&2
  exit 64
}

while [ $# -gt 0 ]; do
  case $1 in
    --speed) [ $# -ge 2 ] || usage; speed=$2; shift 2 ;;
    --dos) [ $# -ge 2 ] || usage; dos=$2; shift 2 ;;
    --scenario) [ $# -ge 2 ] || usage; scenario=$2; shift 2 ;;
    --linux) linux=yes; shift ;;
    -h|--help) usage ;;
    -*) echo "demo.sh: unknown option $1" >&2; usage ;;
    *) datafile=$1; shift ;;
  esac
done

# A pseudo-terminal has no modem lines and no speed: what needs them is shown by the DOS run.
if [ $linux = yes ]; then
  case ,$scenario, in
    *,cts=never,* | *,cts-drop=* | *,cts-pause=* | *,cts-late=*)
      echo "demo.sh: --linux runs on a pseudo-terminal, which has no CTS line: the scenario" \
           "$scenario cannot be shown there; run it without --linux (in DOSBox)" >&2
      exit 64 ;;
    *,baud=*)
      echo "demo.sh: --linux runs on a pseudo-terminal, which has no speed: baud= cannot be" \
           "shown there" >&2
      exit 64 ;;
  esac
fi

if [ ! -r "$datafile" ]; then
  echo "demo.sh: cannot read $datafile" >&2
  exit 66
fi

if [ $linux = no ] && ! command -v dosbox >/dev/null 2>&1; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "== installing dosbox (Debian package) =="
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq dosbox
  else
    echo "demo.sh: dosbox is not installed; install it with: sudo apt-get install dosbox" >&2
    exit 69
  fi
fi
if ! command -v python3 >/dev/null 2>&1; then
  echo "demo.sh: python3 is needed; install it with: sudo apt-get install python3" >&2
  exit 69
fi

# Only what the run needs: the DOS tree (the DOS program and the harness's DOS helpers) and
# kasa-sim; or the Linux program and kasa-sim.
jobs=-j"$(nproc 2>/dev/null || echo 2)"
if [ $linux = yes ]; then targets="tolvek kasa-sim"; else targets=kasa-sim; fi
echo "== building =="
buildlog=$(mktemp)
# shellcheck disable=SC2086
if ! { { [ $linux = yes ] ||
         { cmake -S "$repo" -B "$repo/build/dos" -DTOLVEK_BUILD=dos -DCMAKE_CXX_COMPILER=g++ &&
           cmake --build "$repo/build/dos" "$jobs"; }; } &&
       cmake -S "$repo" -B "$repo/build/host" &&
       cmake --build "$repo/build/host" "$jobs" --target $targets; } >"$buildlog" 2>&1; then
  tail -n 30 "$buildlog" >&2
  rm -f "$buildlog"
  echo "demo.sh: the build failed" >&2
  exit 70
fi
rm -f "$buildlog"

# The file goes beside the program under a DOS name: its own if that is a valid 8.3 name.
base=$(basename "$datafile" | tr '[:lower:]' '[:upper:]')
if ! printf '%s\n' "$base" | grep -Eq '^[A-Z0-9_-]{1,8}(\.[A-Z0-9_-]{1,3})?$'; then
  base=BAZA.TXT
fi

# Paced, a byte takes up to one tick (55 ms), so a 29-byte record up to 1.6 s: the run gets
# 2 s a line and a minute more.
lines=$(tr -cd '\r' <"$datafile" | wc -c)
timeout=$(((lines + 1) * 2 + 60))
# Into a log (no terminal), the register's progress is shown at each quarter of the block (a
# record a line, and ESC Q) and at its end, not at every byte.
block=$((lines * 29 + 2))

if [ $linux = yes ]; then
  paced=
  [ "$dos" = 6.22 ] || paced=--paced
  echo "== tolvek ${paced:+$paced }1 $speed $base on Linux, register scenario $scenario on a" \
       "pseudo-terminal =="
  set +e
  # shellcheck disable=SC2086
  python3 "$repo/tools/linux/linux_run.py" --brief --progress $paced \
    --program "$repo/build/host/tolvek" --kasa-sim "$repo/build/host/kasa-sim" \
    --file "$base=$datafile" --scenario "$scenario" --timeout "$timeout" \
    1 "$speed" "$base"
  status=$?
  set -e
  exit $status
fi

echo "== tolvek.exe 1 $speed $base under DOS $dos, register scenario $scenario =="
set +e
python3 "$repo/tools/dosbox/dosbox_run.py" --brief --progress --progress-block "$block" \
  --program "$repo/build/dos/tolvek.exe" --helpers "$repo/build/dos" \
  --kasa-sim "$repo/build/host/kasa-sim" --file "$base=$datafile" \
  --dos "$dos" --scenario "$scenario" --timeout "$timeout" \
  1 "$speed" "$base"
status=$?
set -e
exit $status
