#!/usr/bin/env bash
# The installed systemd unit drives the services of a relocated system: the
# build is installed into a temporary installation base with the relocation
# variables given to the unit, the unit's own ExecStart command starts an
# automatic-start tqupdd, tqsc query sees it running, and the unit's ExecStop
# command stops it. Each command runs with no environment but the unit's
# Environment= lines, as systemd runs it.
set -euo pipefail
build="$1"
root=$(mktemp -d)
base="$root/base"
unit="$base/TQUpdate/etc/systemd/tq-services.service"
fail=0

# Variables a service of this system is relocated by.
relocation="TQ_SYSTEM_ROOT=$root/system;TQ_FOLDER_PROGRAM_FILES=$root/programs;TQ_FOLDER_COMMON_APPDATA=$root/common"
relocation+=";TQ_FOLDER_APPDATA=$root/appdata;TQ_FOLDER_DOCUMENTS=$root/documents;PROFILETQENV=$root/PROFILE.TQ"
cmake -DCMAKE_INSTALL_PREFIX="$base" -DTQ_UNIT_ENVIRONMENT="$relocation" -P "$build/cmake_install.cmake" >/dev/null

# NAME=VALUE of every Environment= line, and the commands of the Exec lines.
mapfile -t unit_env < <(sed -n 's/^Environment=//p' "$unit")
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
exec_stop=$(sed -n 's/^ExecStop=//p' "$unit")
# Diagnostics of an instrumented build are passed on; they relocate nothing.
passed=()
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [ -n "${!v:-}" ] && passed+=("$v=${!v}")
done
# Runs a command line of the unit (words split as systemd splits these
# plain ones) in the unit's environment, from /.
as_unit() { (cd / && env -i PATH=/usr/bin:/bin "${passed[@]}" "${unit_env[@]}" $1); }
# Runs an installed program in the unit's environment.
installed() { (cd / && env -i PATH=/usr/bin:/bin "${passed[@]}" "${unit_env[@]}" "$@"); }

cleanup() {
  installed "$base/TQUpdate/etc/tqupdd" -v 0 stop remove >/dev/null 2>&1 || true
  rm -rf "$root"
}
trap cleanup EXIT

[ "$exec_start" = "$base/TQUpdate/bin/tqsc boot" ] || { echo "ExecStart is '$exec_start'"; fail=1; }
[ "$exec_stop" = "$base/TQUpdate/bin/tqsc shutdown" ] || { echo "ExecStop is '$exec_stop'"; fail=1; }
for want in "HOME_TQ=$base" "TQ_SYSTEM_ROOT=$root/system" "TQ_FOLDER_COMMON_APPDATA=$root/common"; do
  printf '%s\n' "${unit_env[@]}" | grep -qxF "$want" || { echo "no Environment=$want"; fail=1; }
done
# systemd takes the unit as written, also for a prefix that needs quoting.
if command -v systemd-analyze >/dev/null; then
  odd="$root/odd base 100%"
  cmake -DCMAKE_INSTALL_PREFIX="$odd" -DTQ_UNIT_ENVIRONMENT="TQ_SYSTEM_ROOT=$root/odd system" \
    -P "$build/cmake_install.cmake" >/dev/null
  for u in "$unit" "$odd/TQUpdate/etc/systemd/tq-services.service"; do
    systemd-analyze verify "$u" || { echo "systemd-analyze refuses $u:"; cat "$u"; fail=1; }
  done
  grep -qxF "ExecStart=\"$root/odd base 100%%/TQUpdate/bin/tqsc\" boot" "$odd/TQUpdate/etc/systemd/tq-services.service" ||
    { echo "the quoted ExecStart is wrong"; fail=1; }
fi
[ $fail -eq 0 ] || exit 1

# A configuration on which the worker waits until it is stopped.
mkdir -p "$root"/{system,programs,common,appdata,documents}
printf 'Protocol http\nServer localhost\nScript /upd/updscript.txt\nInstallType OnRequest\n' \
  >"$base/TQUpdate/Config/tqupd-cnf.txt"
installed "$base/TQUpdate/etc/tqupdd" -v 0 install auto

# Waits (at most 20 s) until tqsc query shows `state`; prints the last query.
wait_state() {
  local out=""
  for _ in $(seq 200); do
    out=$(installed "$base/TQUpdate/bin/tqsc" query TQUpdateD64 2>&1 || true)
    grep -q "^state: *$1" <<<"$out" && return 0
    sleep 0.1
  done
  echo "$out"
  return 1
}

out=$(as_unit "$exec_start" 2>&1) || { echo "ExecStart failed: $out"; fail=1; }
grep -qx "TQUpdateD64: started" <<<"$out" || { echo "ExecStart said: $out"; fail=1; }
wait_state "4 running" || { echo "the service is not running after ExecStart"; fail=1; }
log="$base/TQUpdate/Log/tqupd-log.txt"
grep -q "TQUpdateD64 - Version: .* - Started" "$log" 2>/dev/null || { echo "no start in the service's log"; fail=1; }

out=$(as_unit "$exec_stop" 2>&1) || { echo "ExecStop failed: $out"; fail=1; }
grep -qx "TQUpdateD64: stopped" <<<"$out" || { echo "ExecStop said: $out"; fail=1; }
wait_state "1 stopped" || { echo "the service has not stopped after ExecStop"; fail=1; }

# A hand-edited unit: a system root named wrongly is said, not passed over
# in silence; a command line tqsc does not take fails with what was wrong.
out=$(cd / && env -i PATH=/usr/bin:/bin "${passed[@]}" "${unit_env[@]}" TQ_SYSTEM_ROOT="$root/wrong" $exec_start 2>&1)
grep -qx "no services in $root/wrong/services" <<<"$out" || { echo "boot with a wrong root said: $out"; fail=1; }
if out=$(as_unit "$base/TQUpdate/bin/tqsc bot" 2>&1); then
  echo "tqsc bot succeeded"; fail=1
fi
grep -q "^usage: tqsc" <<<"$out" || { echo "tqsc bot said: $out"; fail=1; }
exit $fail
