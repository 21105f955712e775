#!/usr/bin/env bash
# Runs the service under callgrind, counting the instructions of its request handlers only, for
# a benchmark that starts the service program:
#   VELMORA_SERVICE_BIN=bench/callgrind_service.sh build/bench/bench_load 30 8
# The profile goes to $CALLGRIND_OUT (default callgrind.service.<pid>) in the current folder;
# read it with callgrind_annotate --inclusive=yes. SERVICE_BIN names another build's service.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
exec valgrind --tool=callgrind --collect-atstart=no "--toggle-collect=svc::HttpServer::handle(*" \
    --callgrind-out-file="${CALLGRIND_OUT:-callgrind.service.%p}" \
    "${SERVICE_BIN:-$here/build/data/resources/service/velmora-service}" "$@"
