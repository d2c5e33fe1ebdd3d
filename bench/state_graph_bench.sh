#!/usr/bin/env bash
# The state graph's appends, patches and restore from JavaScript; see
# sdk/node/bench/state_graph_bench.js. Needs the Node module built
# (scripts/build-addon).
set -euo pipefail
cd "$(dirname "$0")/.."
exec node sdk/node/bench/state_graph_bench.js "$@"
