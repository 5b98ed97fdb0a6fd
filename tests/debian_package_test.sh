#!/usr/bin/env bash
# The Debian package of the whole system: cpack builds it from the build
# tree, dpkg-deb shows its control data and contents (programs under
# /opt/TQ/TQUpdate, the unit in /lib/systemd/system naming the installed
# tqsc), and dpkg installs it into a temporary root with its own database.
set -euo pipefail
build="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

(cd "$build" && cpack -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "cpack made no single .deb"; ls -l "$work/out"; exit 1; }
deb="${debs[0]}"

info=$(dpkg-deb --info "$deb")
for field in "Package: tqupdate" "Architecture: $(dpkg --print-architecture)" "Section: admin"; do
  grep -q "^ $field\$" <<<"$info" || { echo "control lacks '$field'"; fail=1; }
done
# The runtime libraries the programs link are declared.
depends=$(sed -n 's/^ Depends: //p' <<<"$info" | tr ',' '\n' | sed 's/^ *//; s/ .*//')
for lib in libc6 libstdc++6 libssl3 libmsi0 libgcab-1.0-0 libglib2.0-0 libexpat1; do
  grep -qxF "$lib" <<<"$depends" || { echo "Depends lacks $lib:" $depends; fail=1; }
done

contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for path in ./opt/TQ/TQUpdate/etc/tqupdd ./opt/TQ/TQUpdate/etc/tqmsihost ./opt/TQ/TQUpdate/bin/tqsc \
  ./opt/TQ/TQUpdate/bin/tqreg ./opt/TQ/TQUpdate/bin/tqmsi ./opt/TQ/TQUpdate/bin/tqupdcnf \
  ./opt/TQ/TQUpdate/bin/tqupdreq ./opt/TQ/TQUpdate/bin/tqmsihost ./opt/TQ/TQUpdate/Config/ \
  ./opt/TQ/TQUpdate/Work/ ./opt/TQ/TQUpdate/Log/ ./opt/TQ/TQUpdate/xml/tqupdcnf.xml \
  ./opt/TQ/xml/common/logon.xml ./opt/TQ/etc/tqsfont.def ./opt/TQ/lib/libtqcrypto-v2.so \
  ./opt/TQ/TQUpdate/etc/systemd/tq-services.service ./lib/systemd/system/tq-services.service; do
  grep -qxF "$path" <<<"$contents" || { echo "package lacks $path"; fail=1; }
done
# Nothing outside the installation base and the unit's directory.
stray=$(grep -vE '^\./(opt/|opt/TQ/.*|lib/|lib/systemd/|lib/systemd/system/.*)?$' <<<"$contents" || true)
[ -z "$stray" ] || { echo "package holds files elsewhere: $stray"; fail=1; }

unit=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./lib/systemd/system/tq-services.service)
grep -qx "ExecStart=/opt/TQ/TQUpdate/bin/tqsc boot" <<<"$unit" || { echo "unit: $unit"; fail=1; }
grep -qx "ExecStop=/opt/TQ/TQUpdate/bin/tqsc shutdown" <<<"$unit" || { echo "unit: $unit"; fail=1; }
! grep -q "^Environment=" <<<"$unit" || { echo "the package's unit sets an environment: $unit"; fail=1; }

# Installed into a root of its own: its own database, no log on the host,
# dependencies not looked for (the root holds no other package).
target="$work/root"
mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates"
: >"$target/var/lib/dpkg/status"
dpkg --root="$target" --log=/dev/null --force-not-root --force-depends --force-script-chrootless \
  -i "$deb" >"$work/dpkg.log" 2>&1 || { echo "dpkg -i failed:"; cat "$work/dpkg.log"; exit 1; }
for path in opt/TQ/TQUpdate/etc/tqupdd opt/TQ/TQUpdate/bin/tqsc opt/TQ/TQUpdate/bin/tqmsihost; do
  [ -x "$target/$path" ] || { echo "not installed: $path"; fail=1; }
done
for dir in opt/TQ/TQUpdate/Config opt/TQ/TQUpdate/Work opt/TQ/TQUpdate/Log; do
  [ -d "$target/$dir" ] || { echo "not installed: $dir"; fail=1; }
done
cmp -s "$target/lib/systemd/system/tq-services.service" "$target/opt/TQ/TQUpdate/etc/systemd/tq-services.service" ||
  { echo "the two installed units differ"; fail=1; }
dpkg --root="$target" -s tqupdate 2>/dev/null | grep -q "^Status: install ok installed" ||
  { echo "the package is not recorded as installed"; fail=1; }
exit $fail
