#!/usr/bin/env bash
# How fast a streamed run's events reach JavaScript, against npm peers; see
# bench/js_event_stream/run.mjs. Needs the release Node module
# (scripts/build-addon).
set -euo pipefail
cd "$(dirname "$0")/.."
exec node bench/js_event_stream/run.mjs "$@"
