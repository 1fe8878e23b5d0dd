#!/usr/bin/env bash
# Configures and builds into build/ (or $1) with all cores, or as many jobs as
# CMAKE_BUILD_PARALLEL_LEVEL says; extra arguments go to cmake.
# KELVO_BUILD_TARGET names the targets to build instead of the whole tree.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
jobs=$(scripts/build-jobs.sh)
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j"$jobs" ${KELVO_BUILD_TARGET:+--target $KELVO_BUILD_TARGET}
