#!/usr/bin/env bash
# Installs what is missing, builds the client in Release and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEX_BUILD_TESTS=OFF
cmake --build build-release -j"$(nproc)" --target OrvexClient
exec build-release/bin/OrvexClient "$@"
