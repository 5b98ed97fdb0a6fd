#!/usr/bin/env bash
# What the update service costs while it waits, beside two baselines.
#
#   bench/idle.sh [BUILD_DIR] [SECONDS] [INSTALL_TYPE]
#
# Installs the build (default build/) into a relocated system of its own,
# installs and starts the service there with automatic start, on a
# configuration whose next check is far away (InstallType INSTALL_TYPE,
# default Automatic; no start-up check; a schedule that is never due), lets
# it settle, then reports for its process: resident and proportional memory
# (/proc/PID/smaps_rollup), the shared libraries mapped, the threads, and the
# system calls of each thread over SECONDS (default 60), counted by one
# strace attached to each thread. The same memory figures and calls follow
# for bench_idle_baseline_plain (a C++ program that sleeps) and
# bench_idle_baseline_openssl (the same with OpenSSL and its legacy provider
# loaded). Goal for the service: at most 5 MiB resident, no system call.
# Needs root (the service manager and strace) and strace.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
seconds="${2:-60}"
install_type="${3:-Automatic}"
settle=5
command -v strace >/dev/null || { echo "strace is missing (scripts/install-deps.sh)" >&2; exit 1; }
for prog in bench_idle_baseline_plain bench_idle_baseline_openssl; do
  [ -x "$build/bench/$prog" ] || { echo "build $prog first (cmake --build $build --target $prog)" >&2; exit 1; }
done

root=$(mktemp -d)
base="$root/base"
export HOME_TQ="$base" TQ_SYSTEM_ROOT="$root/system" TQ_FOLDER_PROGRAM_FILES="$root/programs"
export TQ_FOLDER_COMMON_APPDATA="$root/common" TQ_FOLDER_APPDATA="$root/appdata"
export TQ_FOLDER_DOCUMENTS="$root/documents" PROFILETQENV="$root/PROFILE.TQ"
mkdir -p "$root"/{system,programs,common,appdata,documents}
baselines=()
cleanup() {
  "$base/TQUpdate/etc/tqupdd" -v 0 stop remove >/dev/null 2>&1 || true
  for pid in "${baselines[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$base" >/dev/null
printf '%s\n' "Protocol http" "Server 127.0.0.1:9" "Script /updscript.txt" "InstallType $install_type" \
  "StartUpWait 0" "OnStartCheck False" "Schedule DayOfMonth=32,Interval=10M" "LogLevel 1" \
  >"$base/TQUpdate/Config/tqupd-cnf.txt"
"$base/TQUpdate/etc/tqupdd" -v 0 install auto start
pid=""
for _ in $(seq 100); do
  pid=$("$base/TQUpdate/bin/tqsc" query TQUpdateD64 | sed -n 's/^pid: *//p')
  "$base/TQUpdate/bin/tqsc" query TQUpdateD64 | grep -q "^state: *4 running" && [ "${pid:-0}" != 0 ] && break
  sleep 0.1
done
[ "${pid:-0}" != 0 ] || { echo "the service did not start" >&2; exit 1; }
for prog in bench_idle_baseline_plain bench_idle_baseline_openssl; do
  "$build/bench/$prog" >/dev/null &
  baselines+=($!)
done
sleep "$settle"

# A value of /proc/PID/smaps_rollup in KiB.
rollup() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/smaps_rollup"; }
# The shared libraries a process maps, one per line.
libraries() { awk '$6 ~ /\.so(\.|$)/ {n = split($6, p, "/"); print p[n]}' "/proc/$1/maps" | sort -u; }
# One line of memory figures.
memory() {
  printf '%-30s %8s KiB RSS %8s KiB PSS %3s threads %3s libraries\n' "$1" "$(rollup "$2" Rss)" \
    "$(rollup "$2" Pss)" "$(awk '/^Threads:/ {print $2}' "/proc/$2/status")" "$(libraries "$2" | wc -l)"
}

echo "idle memory (after ${settle} s; service: $install_type, waiting for its next check)"
memory "tqupdd (service)" "$pid"
memory "bench_idle_baseline_plain" "${baselines[0]}"
memory "bench_idle_baseline_openssl" "${baselines[1]}"
echo
echo "shared libraries of tqupdd:"
libraries "$pid" | sed 's/^/  /'
echo

# System calls per thread: one strace per thread, all over the same window.
# The call a thread is blocked in when strace attaches is reported as a
# restart, which is no wake-up; those are counted apart.
echo "system calls per thread over $seconds s"
traces=()
for who in "$pid" "${baselines[@]}"; do
  for task in /proc/"$who"/task/*; do
    tid=${task##*/}
    out="$root/strace.$who.$tid"
    timeout -s INT "$seconds" strace -p "$tid" -o "$out" -qq >/dev/null 2>&1 &
    traces+=($!)
  done
done
for t in "${traces[@]}"; do wait "$t" || true; done
# Calls begun during the window (lines that are not resumptions of the call
# in progress at attach time, nor strace's own notes).
calls() { grep -cvE '^(<\.\.\. |restart_syscall\(|\+\+\+|---)' "$1" || true; }
for who in "$pid" "${baselines[@]}"; do
  case "$who" in
    "$pid") name="tqupdd" ;;
    "${baselines[0]}") name="baseline_plain" ;;
    *) name="baseline_openssl" ;;
  esac
  for out in "$root"/strace."$who".*; do
    tid=${out##*.}
    printf '%-18s thread %-8s %-16s %6s calls' "$name" "$tid" "$(cat "/proc/$who/task/$tid/comm" 2>/dev/null || echo '?')" \
      "$(calls "$out")"
    first=$(grep -vE '^(\+\+\+|---)' "$out" | head -1 | cut -c1-60)
    [ -n "$first" ] && printf '   (blocked in: %s)' "$first"
    echo
    if [ "$(calls "$out")" -gt 0 ]; then
      grep -vE '^(<\.\.\. |restart_syscall\(|\+\+\+|---)' "$out" | sed 's/(.*//' | sort | uniq -c | sort -rn | head -5 |
        sed 's/^/      /'
    fi
  done
done
