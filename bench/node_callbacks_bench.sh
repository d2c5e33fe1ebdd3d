#!/usr/bin/env bash
# Latency of host callbacks called from native threads against a bare
# thread-safe function; see sdk/node/bench/callbacks_bench.js. Needs the
# Node module built (scripts/build-addon).
set -euo pipefail
cd "$(dirname "$0")/.."
exec node sdk/node/bench/callbacks_bench.js "$@"
