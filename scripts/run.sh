#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and starts the program.
# Until the windowed program exists this builds the libraries and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_TESTS=OFF -DKELVO_BENCH=OFF
if [ -x build/bin/kelvo ]; then
  exec build/bin/kelvo "$@"
fi
echo "Built the libraries into build/bin; the windowed program is not part of this build yet."
