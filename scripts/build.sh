#!/usr/bin/env bash
# Configures and builds into build/ (or $1) with all cores; extra arguments go to cmake.
# KELVO_BUILD_TARGET names the targets to build instead of the whole tree.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)" ${KELVO_BUILD_TARGET:+--target $KELVO_BUILD_TARGET}
