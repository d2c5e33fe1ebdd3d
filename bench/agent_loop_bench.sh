#!/usr/bin/env bash
# CPU per turn of agent loops driving one scripted conversation; see
# bench/agent_loop/run.mjs. Run through scripts/bench, which builds the server.
set -euo pipefail
cd "$(dirname "$0")/.."
exec node bench/agent_loop/run.mjs "$@"
