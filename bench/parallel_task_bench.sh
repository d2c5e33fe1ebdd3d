#!/usr/bin/env bash
# Client CPU per delegated child of one fan-out; see bench/parallel_task/run.mjs.
# Run through scripts/bench, which builds the server and our driver.
set -euo pipefail
cd "$(dirname "$0")/.."
exec node bench/parallel_task/run.mjs "$@"
