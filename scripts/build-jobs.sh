#!/usr/bin/env bash
# Prints how many jobs a build runs: CMAKE_BUILD_PARALLEL_LEVEL, CMake's own
# variable, when it is set (fewer cores on a shared or small machine), else one
# per core.
set -euo pipefail
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
case "$jobs" in
  *[!0-9]* | 0*)
    echo "$(basename "$0"): CMAKE_BUILD_PARALLEL_LEVEL=$jobs is not a number of jobs" >&2
    exit 2
    ;;
esac
echo "$jobs"
