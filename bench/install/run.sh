#!/bin/sh
# Install benchmark: serves a 200 MB ZIP from loopback and compares, in the same run, the time of
# install_app (download + unpack + record) with `curl -o` followed by `bsdtar -xf` on the same
# archive. Prints the ratio (target: at most 1.15) and our peak memory, which must stay flat
# (the archive is never held in memory). Not part of the test suite.
#
#   bench/install/run.sh [build folder]     (default: build-bench beside the sources)
set -eu
SRC=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$SRC/build-bench}
RUNS=${RUNS:-5}
WORK=$(mktemp -d /tmp/vl-bench-install-XXXXXX)
SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

echo "building into $BUILD ..."
cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target vl_cmd >/dev/null
LIBS="$BUILD/src/cmd/libvl_cmd.a $BUILD/src/delog/libvl_delog.a $BUILD/src/shell/libvl_shell.a $BUILD/src/manifest/libvl_manifest.a $BUILD/src/host/libvl_logging.a"
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -I"$SRC/src" "$SRC/bench/install/install_bench.cpp" -o "$WORK/install_bench" \
  -Wl,--start-group $LIBS -Wl,--end-group \
  $(pkg-config --libs cpp-httplib libcurl libarchive gtk+-3.0 webkit2gtk-4.1 libbrotlidec libbrotlienc libsodium zlib) -pthread

echo "making the 200 MB archive ..."
mkdir -p "$WORK/content/App/data"
# Half incompressible, half text: both the inflater and the plain copy matter.
head -c 190000000 /dev/urandom > "$WORK/content/App/Kestril.exe"
i=0
while [ $i -lt 40 ]; do
  seq 1 330000 | sed 's/$/ some text of the application data/' | head -c 2500000 > "$WORK/content/App/data/part$i.txt"
  i=$((i + 1))
done
(cd "$WORK/content" && bsdtar --format zip -cf "$WORK/Kestril.zip" App)
ls -l "$WORK/Kestril.zip" | awk '{printf "archive: %d bytes\n", $5}'

"$WORK/install_bench" serve "$WORK/Kestril.zip" > "$WORK/port" &
SERVER_PID=$!
until [ -s "$WORK/port" ]; do sleep 0.1; done
PORT=$(head -n 1 "$WORK/port")
URL="http://127.0.0.1:$PORT/Kestril.zip"
until curl -sf -o /dev/null -r 0-0 "$URL"; do sleep 0.1; done

now() { date +%s.%N; }
best_ours=
best_base=
peak=
run=1
while [ $run -le "$RUNS" ]; do
  rm -rf "$WORK/base" "$WORK/pd"
  mkdir -p "$WORK/base/out" "$WORK/pd"
  t0=$(now)
  curl -s -o "$WORK/base/Kestril.zip" "$URL"
  bsdtar -xf "$WORK/base/Kestril.zip" -C "$WORK/base/out"
  t1=$(now)
  base=$(awk "BEGIN{print $t1 - $t0}")
  rm -rf "$WORK/base"
  set -- $("$WORK/install_bench" "$URL" "$WORK/pd")
  ours=$1
  peak=$2
  cmp -s "$WORK/content/App/Kestril.exe" "$WORK/pd/Vellora/Kestril/1.0.0/Kestril.exe" || { echo "installed file differs" >&2; exit 1; }
  printf 'run %d: install_app %.3f s, curl + bsdtar %.3f s\n' "$run" "$ours" "$base"
  if [ -z "$best_ours" ] || awk "BEGIN{exit !($ours < $best_ours)}"; then best_ours=$ours; fi
  if [ -z "$best_base" ] || awk "BEGIN{exit !($base < $best_base)}"; then best_base=$base; fi
  run=$((run + 1))
done
printf 'best: install_app %.3f s, curl + bsdtar %.3f s\n' "$best_ours" "$best_base"
printf 'ratio (install_app / curl+bsdtar): %.3f (target <= 1.15)\n' "$(awk "BEGIN{print $best_ours / $best_base}")"
printf 'install_app peak resident memory: %d KiB\n' "$peak"
