#!/usr/bin/env bash
# A release build refuses to be configured when the pages it would embed hold no index.html,
# instead of shipping whatever is there or the placeholder pages.
set -u
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vellora-release-pages.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pages/assets"
echo 'console.log(1)' >"$work/pages/assets/app.js"
out=$(cmake -S "$src" -B "$work/build" -G Ninja -DVELLORA_TEST_BUILD=OFF -DVELLORA_BUILD_TESTS=OFF \
  "-DVELLORA_WEB_ASSETS_DIR=$work/pages" 2>&1)
rc=$?
if [ $rc -eq 0 ]; then
  echo "a release build was configured although its pages hold no index.html"
  exit 1
fi
if ! grep -q "A release build embeds the built pages" <<<"$out"; then
  printf 'configure failed for another reason:\n%s\n' "$out"
  exit 1
fi
