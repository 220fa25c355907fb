#!/usr/bin/env bash
# HTTP throughput of the service next to nginx on the same loopback, same bytes:
# GET /health and GET of a static file, wrk for a bounded time on each, in a private network
# namespace so that the fixed ports clash with nothing.
#
#   bench/http/run.sh                  the service binary (build/main/ostrel-streaming)
#   SERVER=layer bench/http/run.sh     the HTTP layer alone (bench/http/http_layer_server)
#   DURATION=10 CONNS=32 FILE_KB=16 ...
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SERVER=${SERVER:-service}
SERVICE_BIN=${SERVICE_BIN:-$ROOT/build/main/ostrel-streaming}
LAYER_BIN=${LAYER_BIN:-}
if [ -z "$LAYER_BIN" ]; then
  for b in "$ROOT/build/main/bench/http/http_layer_server" "$ROOT/build/http/bench/http/http_layer_server"; do
    if [ -x "$b" ]; then LAYER_BIN=$b; break; fi
  done
fi
DURATION=${DURATION:-10}
CONNS=${CONNS:-32}
FILE_KB=${FILE_KB:-16}
NGINX_PORT=8081
LAYER_PORT=9080

if [ -z "${OSTREL_BENCH_IN_NETNS:-}" ]; then
  exec unshare -n env OSTREL_BENCH_IN_NETNS=1 "$0" "$@"
fi
ip link set lo up

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www"
head -c $((FILE_KB * 1024)) /dev/urandom | base64 -w 100 > "$WORK/www/bench.js"
chmod 755 "$WORK" "$WORK/www" && chmod 644 "$WORK/www/bench.js"  # nginx workers run unprivileged

case "$SERVER" in
  service)
    [ -x "$SERVICE_BIN" ] || { echo "no service binary at $SERVICE_BIN (SERVER=layer runs the HTTP layer alone)" >&2; exit 1; }
    (cd "$WORK/www" && exec env -i PATH="$PATH" PUBLIC_IP=127.0.0.1 TURN_USERNAME=bench \
      TURN_PASSWORD=bench JWT_SECRET=bench "$SERVICE_BIN" > "$WORK/service.log" 2>&1) &
    PIDS+=($!)
    ;;
  layer)
    [ -n "$LAYER_BIN" ] && [ -x "$LAYER_BIN" ] || { echo "no http_layer_server: build that target" >&2; exit 1; }
    "$LAYER_BIN" "$LAYER_PORT" "$WORK/www" 2 > "$WORK/service.log" 2>&1 &
    PIDS+=($!)
    ;;
  *) echo "SERVER must be service or layer" >&2; exit 2 ;;
esac
SVC_URL="http://127.0.0.1:$LAYER_PORT"

cat > "$WORK/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $WORK/nginx.pid;
error_log $WORK/nginx.err warn;
events { worker_connections 1024; }
http {
  access_log off;
  types { text/javascript js; }
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK/www;
    location = /health { default_type application/json; return 200 '{"status":"ok"}'; }
  }
}
CONF
nginx -c "$WORK/nginx.conf" -p "$WORK" &
PIDS+=($!)
NGX_URL="http://127.0.0.1:$NGINX_PORT"

wait_up() {
  for _ in $(seq 1 100); do
    curl -fsS -o /dev/null "$1/health" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "server at $1 did not come up" >&2
  cat "$WORK/service.log" >&2 || true
  exit 1
}
wait_up "$SVC_URL"
wait_up "$NGX_URL"

if ! cmp -s <(curl -fsS "$SVC_URL/bench.js") <(curl -fsS "$NGX_URL/bench.js"); then
  echo "the two servers do not serve the same bytes" >&2
  exit 1
fi

# Prints "<requests/s> <p99 in ms>" for one wrk run.
measure() {
  wrk -t2 -c"$CONNS" -d"${DURATION}s" --latency "$1" | awk '
    /Requests\/sec:/ { rps = $2 }
    $1 == "99%" {
      v = $2
      if (v ~ /us$/) { sub(/us$/, "", v); v = v / 1000 }
      else if (v ~ /ms$/) { sub(/ms$/, "", v) }
      else if (v ~ /s$/) { sub(/s$/, "", v); v = v * 1000 }
      p99 = v
    }
    END { printf "%s %s\n", rps, p99 }'
}

echo "wrk: ${DURATION}s, ${CONNS} connections, 2 threads, loopback; server: $SERVER; file ${FILE_KB} KiB"
printf "%-10s %14s %10s %14s %10s %12s\n" path "ostrel req/s" "p99 ms" "nginx req/s" "p99 ms" "req/s ratio"
for path in /health /bench.js; do
  read -r s_rps s_p99 < <(measure "$SVC_URL$path")
  read -r n_rps n_p99 < <(measure "$NGX_URL$path")
  ratio=$(awk -v a="$s_rps" -v b="$n_rps" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')
  printf "%-10s %14s %10s %14s %10s %12s\n" "$path" "$s_rps" "$s_p99" "$n_rps" "$n_p99" "$ratio"
done
