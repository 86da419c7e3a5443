#!/usr/bin/env bash
# Download of a 1 GiB file over loopback and requests per second of a small
# answer, by the HTTP server (bench/httpbench_server) beside nginx serving the
# same. Installs what it needs; stops what it started.
# Usage: bench/bench_http.sh BENCH_BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: bench_http.sh BENCH_BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
server_bin="$build/bench/httpbench_server"
[ -x "$server_bin" ] || { echo "bench_http: $server_bin not built" >&2; exit 1; }

nginx_was_running=$(pgrep -x nginx >/dev/null && echo yes || echo no)
bash "$here/../scripts/setup.sh" bench
# The package may start a system nginx on installation: that one is ours to stop.
if [ "$nginx_was_running" = no ] && [ -f /run/nginx.pid ]; then
    kill "$(cat /run/nginx.pid)" 2>/dev/null || true
fi

work=$(mktemp -d /tmp/bench_http.XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ours=$(free_port)
theirs=$(free_port)

mkdir -p "$work/files" "$work/nginx"
# nginx workers run as an unprivileged user: let them read the files.
chmod 755 "$work" "$work/files"
dd if=/dev/urandom of="$work/files/big.bin" bs=1M count=1024 status=none
chmod 644 "$work/files/big.bin"
cat "$work/files/big.bin" > /dev/null # into the page cache for both

cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 4;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    # One request per connection, as the server under test answers.
    keepalive_timeout 0;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$theirs;
        location = /hello { default_type "text/plain; charset=UTF-8"; return 200 "hello"; }
        location /file/ { alias $work/files/; }
    }
}
CONF

"$server_bin" "$ours" "$work/files" &
pids+=($!)
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)

wait_port() {
    for _ in $(seq 100); do
        curl -s -o /dev/null "http://127.0.0.1:$1/hello" && return 0
        sleep 0.1
    done
    echo "bench_http: nothing answers on port $1" >&2
    exit 1
}
wait_port "$ours"
wait_port "$theirs"

# Best of three downloads, in bytes per second.
download() {
    local best=0 speed
    for _ in 1 2 3; do
        speed=$(curl -s -o /dev/null -w '%{speed_download}' "http://127.0.0.1:$1/file/big.bin")
        speed=${speed%.*}
        [ "$speed" -gt "$best" ] && best=$speed
    done
    echo "$best"
}
ours_dl=$(download "$ours")
theirs_dl=$(download "$theirs")

rps() {
    wrk -t4 -c32 -d10s "http://127.0.0.1:$1/hello" | awk '/Requests\/sec/ {print $2}'
}
ours_rps=$(rps "$ours")
theirs_rps=$(rps "$theirs")

python3 - "$ours_dl" "$theirs_dl" "$ours_rps" "$theirs_rps" <<'PY'
import sys
o, t, orps, trps = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
mib = 1024 * 1024
print(f"download 1 GiB: quillmar {o / mib:.0f} MiB/s, nginx {t / mib:.0f} MiB/s, ratio {o / t:.2f} (goal >= 0.8)")
print(f"/hello (wrk -t4 -c32, one request per connection): quillmar {orps:.0f} req/s, nginx {trps:.0f} req/s, ratio {orps / trps:.2f}")
PY
