#!/usr/bin/env bash
# The installed layout: cmake --install into an installation base directory
# puts the programs where the service manager and the tool expect them.
set -euo pipefail
build="$1"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
for path in TQUpdate/etc/tqupdd TQUpdate/etc/tqmsihost TQUpdate/bin/tqmsihost TQUpdate/bin/tqsc TQUpdate/bin/tqreg TQUpdate/bin/tqupdcnf TQUpdate/bin/tqfsd; do
  [ -x "$prefix/$path" ] || { echo "missing program: $path"; fail=1; }
done
for dir in TQUpdate/Work TQUpdate/Config TQUpdate/Log; do
  [ -d "$prefix/$dir" ] || { echo "missing directory: $dir"; fail=1; }
done
[ -f "$prefix/etc/tqsfont.def" ] || { echo "missing default font file: etc/tqsfont.def"; fail=1; }
for path in TQUpdate/xml/tqupdcnf.xml xml/common/logon.xml; do
  [ -f "$prefix/$path" ] || { echo "missing layout: $path"; fail=1; }
  grep -q "<Layout" "$prefix/$path" 2>/dev/null || { echo "not a layout: $path"; fail=1; }
done
[ -f "$prefix/lib/libtqcrypto-v2.so" ] || { echo "missing crypto module"; fail=1; }
ls "$prefix"/lib/libcrypto.so.* >/dev/null 2>&1 || { echo "missing OpenSSL library beside the module"; fail=1; }
# Both programs offer the crypto library's entry point, as the module does.
for path in TQUpdate/etc/tqupdd TQUpdate/bin/tqupdcnf lib/libtqcrypto-v2.so; do
  nm -D --defined-only "$prefix/$path" | grep -qw RVCryptoInit || { echo "RVCryptoInit not exported by $path"; fail=1; }
done
# tqfsd's default configuration, which its own check reads without a fault
# but the files it names (absent here), and its unit naming what was installed.
conf="$prefix/TQUpdate/etc/tqfsd.conf"
unit="$prefix/TQUpdate/etc/systemd/tqfsd.service"
[ -f "$conf" ] || { echo "missing tqfsd.conf"; fail=1; }
if [ -f "$conf" ]; then
  out=$("$prefix/TQUpdate/bin/tqfsd" check --config "$conf" 2>&1 || true)
  grep -q "tqfsd.conf:" <<<"$out" && { echo "tqfsd.conf has faults: $out"; fail=1; }
fi
grep -qx "ExecStart=$prefix/TQUpdate/bin/tqfsd serve --config $conf" "$unit" 2>/dev/null ||
  { echo "tqfsd.service does not start the installed tqfsd"; fail=1; }
for line in DynamicUser=yes NoNewPrivileges=yes ProtectSystem=strict StateDirectory=tqfsd; do
  grep -qx "$line" "$unit" 2>/dev/null || { echo "tqfsd.service lacks $line"; fail=1; }
done
exit $fail
