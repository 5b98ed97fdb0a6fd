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
echo "largest resident parts of tqupdd (KiB, by file or kind):"
awk '/^[0-9a-f]+-[0-9a-f]+ / {n = split($6 == "" ? "[anonymous]" : $6, p, "/"); part = p[n]}
     /^Rss:/ {rss[part] += $2} END {for (k in rss) print rss[k], k}' "/proc/$pid/smaps" | sort -rn | head -8 |
  awk '{printf "  %6d  %s\n", $1, $2}'
echo

# The call a thread waits in, from /proc/PID/task/TID/syscall (x86-64
# numbers of the calls a waiting thread may be in; poll with its time limit).
waiting_in() {
  local nr a1 a2 a3
  read -r nr a1 a2 a3 _ <"$1/syscall" || { echo "?"; return; }
  case "$nr" in
    7) if [ "$a3" = 0xffffffff ]; then echo "poll($((a2)) fds, no time limit)"
       else echo "poll($((a2)) fds, $((a3)) ms)"; fi ;;
    34) echo "pause()" ;;
    202) echo "futex()" ;;
    271) echo "ppoll($((a2)) fds)" ;;
    0) echo "read()" ;;
    running) echo "running" ;;
    *) echo "system call $nr" ;;
  esac
}

# System calls per thread: one strace per thread, all over the same window.
echo "system calls per thread over $seconds s"
traces=()
for who in "$pid" "${baselines[@]}"; do
  for task in /proc/"$who"/task/*; do
    tid=${task##*/}
    waiting_in "$task" >"$root/waits.$who.$tid"
    out="$root/strace.$who.$tid"
    timeout -s INT "$seconds" strace -p "$tid" -o "$out" -qq >/dev/null 2>&1 &
    traces+=($!)
  done
done
for t in "${traces[@]}"; do wait "$t" || true; done
# strace's lines for calls (not its notes of signals and exits), without
# the first: that is the call the thread was blocked in when strace
# attached, shown as entered again or as a restart, no wake-up.
made() { grep -vE '^(\+\+\+|---)' "$1" | tail -n +2; }
# The number of calls made during the window.
calls() { made "$1" | grep -c . || true; }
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
    printf '   (waits in %s)\n' "$(cat "$root/waits.$who.$tid")"
    if [ "$(calls "$out")" -gt 0 ]; then
      made "$out" | sed 's/(.*//' | sort | uniq -c | sort -rn | head -5 |
        sed 's/^/      /'
    fi
  done
done
