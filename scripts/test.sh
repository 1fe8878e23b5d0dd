#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test suite:
# the normal build (unit, integration, gui), the sanitizer build (unit) and short fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
scripts/install-deps.sh

# The sanitizers stop at the first fault, in the fuzz runs as in the tests.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# LeakSanitizer of GCC 12 crashes scanning dynamic TLS of dlopen()ed modules on glibc 2.36.
export LSAN_OPTIONS=use_tls=0

scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only the unit suites run under the sanitizers: their programs and what they need are built.
# Line tables (-g1) are all the sanitizers' stack traces need (function, file and line),
# and they make the build and its links markedly lighter than full debug information.
KELVO_BUILD_TARGET=kelvo_unit_tests \
  scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=ON -DKELVO_BENCH=OFF \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1

if ls fuzz/*/CMakeLists.txt >/dev/null 2>&1; then
  # Only the fuzz targets and what they link, not the whole instrumented tree.
  CC=clang-14 CXX=clang++-14 KELVO_BUILD_TARGET=kelvo_fuzz_targets scripts/build.sh build-fuzz \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_FUZZ=ON -DKELVO_TESTS=OFF -DKELVO_BENCH=OFF
  scripts/run-fuzz.sh build-fuzz "${KELVO_FUZZ_SECONDS:-120}" "${KELVO_FUZZ_RUNS:-350000}"
fi

ctest --test-dir build-asan -L unit --output-on-failure -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
