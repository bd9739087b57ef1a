#!/usr/bin/env bash
# ONNX Runtime for the stem separation, into third_party/onnxruntime/:
#   lib/libonnxruntime.so.1   the prebuilt x64 library of the npm package onnxruntime-node
#   include/*.h               the C API headers of Debian trixie's libonnxruntime-dev
# Debian 12 packages neither. The npm package is installed with its install
# script switched off (it would fetch more), and the headers come from a
# private apt state folder: the system's own sources and lists are untouched.
# Idempotent: a finished set-up with the same versions is left alone.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT="$PWD"

NPM_VERSION="1.30.0"   # onnxruntime-node; its library offers API versions 1..30
DEB_SUITE="trixie"
DEB_MIRROR="${MORVINK_DEBIAN_MIRROR:-http://deb.debian.org/debian}"

ORT="$ROOT/third_party/onnxruntime"
STAMP="$ORT/stamp"
LIB="$ORT/lib/libonnxruntime.so.1"
HDR="$ORT/include/onnxruntime_c_api.h"
want="npm=$NPM_VERSION suite=$DEB_SUITE"

if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$want" ] && [ -f "$LIB" ] && [ -f "$HDR" ]; then
  echo "[onnxruntime] present ($(cat "$STAMP"))"
  exit 0
fi

# A copy of what an earlier set-up fetched, for this user: a new clone then
# needs no network for it.
CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/morvink/onnxruntime"
if [ -f "$CACHE/stamp" ] && [ "$(cat "$CACHE/stamp")" = "$want" ] &&
  [ -f "$CACHE/lib/libonnxruntime.so.1" ] && [ -f "$CACHE/include/onnxruntime_c_api.h" ]; then
  rm -rf "$ORT/lib" "$ORT/include"
  mkdir -p "$ORT"
  cp -r "$CACHE/lib" "$CACHE/include" "$ORT/"
  echo "$want" >"$STAMP"
  echo "[onnxruntime] ready in third_party/onnxruntime (from $CACHE)"
  exit 0
fi

fail() { echo "[onnxruntime] $*" >&2; exit 1; }
command -v npm >/dev/null || fail "npm is missing (install nodejs and npm)"
command -v apt-get >/dev/null || fail "apt-get is missing"
command -v dpkg >/dev/null || fail "dpkg is missing"

rm -f "$STAMP"
mkdir -p "$ORT/npm" "$ORT/lib" "$ORT/include"

# 1. The library, from the npm package (no install scripts).
echo "[onnxruntime] npm onnxruntime-node@$NPM_VERSION"
npm install --ignore-scripts --no-audit --no-fund --no-save --loglevel=error \
  --prefix "$ORT/npm" "onnxruntime-node@$NPM_VERSION"
found="$(find "$ORT/npm/node_modules/onnxruntime-node/bin" -path '*/linux/x64/libonnxruntime.so.1' | sort | tail -n 1)"
[ -n "$found" ] || fail "no linux/x64 libonnxruntime.so.1 inside onnxruntime-node@$NPM_VERSION"
cp -L "$found" "$LIB.tmp"
mv -f "$LIB.tmp" "$LIB"

# 2. The C API headers, from trixie, through a private apt state folder.
APT="$ORT/apt"
mkdir -p "$APT/lists/partial" "$APT/cache/archives/partial" "$APT/debs" "$APT/root"
echo "deb $DEB_MIRROR $DEB_SUITE main" >"$APT/sources.list"
APT_OPTS=(
  -o "Dir::Etc::sourcelist=$APT/sources.list"
  -o "Dir::Etc::sourceparts=-"
  -o "Dir::State::Lists=$APT/lists"
  -o "Dir::Cache=$APT/cache"
  -o "APT::Get::List-Cleanup=0"
  -o "APT::Sandbox::User=root"
)
echo "[onnxruntime] headers from $DEB_SUITE's libonnxruntime-dev"
apt-get "${APT_OPTS[@]}" -qq update
rm -f "$APT/debs"/*.deb
(cd "$APT/debs" && apt-get "${APT_OPTS[@]}" -qq download libonnxruntime-dev)
deb="$(ls "$APT/debs"/libonnxruntime-dev_*.deb 2>/dev/null | head -n 1)"
[ -n "$deb" ] || fail "apt-get download libonnxruntime-dev gave no package"
rm -rf "$APT/root" && mkdir -p "$APT/root"
dpkg -x "$deb" "$APT/root"
src_hdr="$(find "$APT/root/usr/include" -name onnxruntime_c_api.h | head -n 1)"
[ -n "$src_hdr" ] || fail "onnxruntime_c_api.h is not in $(basename "$deb")"
rm -rf "$ORT/include" && mkdir -p "$ORT/include"
cp "$(dirname "$src_hdr")"/*.h "$ORT/include/"

# 3. The library must offer the API version that the headers ask for.
api="$(sed -n 's/^#define ORT_API_VERSION \([0-9][0-9]*\).*/\1/p' "$HDR" | head -n 1)"
[ -n "$api" ] || fail "ORT_API_VERSION not found in $HDR"
/usr/bin/python3 - "$LIB" "$api" <<'EOF' || fail "the library does not offer API version $api of the headers"
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
class Base(ctypes.Structure):
    _fields_ = [("GetApi", ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_uint32)),
                ("GetVersionString", ctypes.CFUNCTYPE(ctypes.c_char_p))]
lib.OrtGetApiBase.restype = ctypes.POINTER(Base)
base = lib.OrtGetApiBase().contents
version = base.GetVersionString().decode()
ok = bool(base.GetApi(int(sys.argv[2])))
print(f"[onnxruntime] library {version}, headers API {sys.argv[2]}: {'supported' if ok else 'NOT supported'}")
sys.exit(0 if ok else 1)
EOF

echo "$want" >"$STAMP"
# (made whole beside it and moved in at once, as set-ups of other clones may
# read it meanwhile)
if [ ! -f "$CACHE/stamp" ] || [ "$(cat "$CACHE/stamp")" != "$want" ]; then
  mkdir -p "$(dirname "$CACHE")"
  tmp="$(mktemp -d "$CACHE.XXXXXX")"
  cp -r "$ORT/lib" "$ORT/include" "$tmp/" && echo "$want" >"$tmp/stamp"
  rm -rf "$CACHE"
  mv -T "$tmp" "$CACHE" 2>/dev/null || rm -rf "$tmp"
fi
echo "[onnxruntime] ready in third_party/onnxruntime"
