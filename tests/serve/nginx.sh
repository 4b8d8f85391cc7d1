#!/usr/bin/env bash
# Two `cals serve` instances behind an nginx upstream on loopback: one is
# killed while a few thousand tile requests run through nginx, and none of
# them may fail, since nginx retries a GET on the other instance.
#
#   tests/serve/nginx.sh build/default/tools/cals
#
# Everything runs as the current user from a temporary directory (nginx
# from a prefix of its own) and is stopped by pid at the end; bounded by
# the request count and timeouts.
set -euo pipefail
cals=$(readlink -f "${1:?usage: nginx.sh CALS}")
here=$(cd "$(dirname "$0")/../.." && pwd)
command -v nginx >/dev/null || PATH=$PATH:/usr/sbin
command -v nginx >/dev/null || { echo "nginx.sh: nginx is not installed (nginx-light)"; exit 1; }

work=$(mktemp -d)
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_all EXIT

mkdir -p "$work/root/set" "$work/nginx/logs"
cp "$here/samples/drawing.cal" "$work/root/set/sheet.cal"

# An instance on a free port; its port from the line it prints.
start_instance() {
  local name=$1
  "$cals" serve --listen 127.0.0.1:0 --jobs 2 --access-log "$work/$name.log" "$work/root" 2>"$work/$name.err" &
  pids+=($!)
  eval "${name}_pid=$!"
  for _ in $(seq 100); do
    grep -q '/iiif/3/' "$work/$name.err" 2>/dev/null && break
    sleep 0.1
  done
  local port
  port=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/$name.err" | head -1 | cut -d: -f2)
  [ -n "$port" ] || { echo "nginx.sh: $name did not start"; cat "$work/$name.err"; exit 1; }
  eval "${name}_port=$port"
}
start_instance a
start_instance b

# A free port for nginx (taken and released by the kernel's choice).
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
cat >"$work/nginx/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/client;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  upstream cals {
    server 127.0.0.1:$a_port max_fails=1 fail_timeout=30s;
    server 127.0.0.1:$b_port max_fails=1 fail_timeout=30s;
    keepalive 16;
  }
  server {
    listen 127.0.0.1:$nginx_port;
    location /iiif/ {
      proxy_pass http://cals;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host \$http_host;
      proxy_next_upstream error timeout http_502 http_503;
      proxy_next_upstream_tries 2;
      proxy_connect_timeout 2s;
      proxy_read_timeout 20s;
    }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
pids+=($!)
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$nginx_port/iiif/3/set%2Fsheet.cal/info.json" && break
  sleep 0.1
done

# 3000 tile requests over the levels, eight at a time.
base="http://127.0.0.1:$nginx_port/iiif/3/set%2Fsheet.cal"
for i in $(seq 0 2999); do
  s=$(( 128 << (i % 4) )); x=$(( (i * 37) % (2200 - s) )); y=$(( (i * 53) % (1700 - s) ))
  printf 'url = "%s/%d,%d,%d,%d/128,/0/default.jpg"\noutput = /dev/null\n' "$base" "$x" "$y" "$s" "$s"
done >"$work/urls"
timeout 180 curl --parallel --parallel-max 8 -s --no-progress-meter --max-time 30 -w '%{http_code}\n' --config "$work/urls" \
  >"$work/codes" &
load=$!
# Kill one instance once the load is under way.
for _ in $(seq 100); do
  [ "$(wc -l <"$work/codes")" -ge 300 ] && break
  sleep 0.05
done
kill -9 "$a_pid"
wait "$a_pid" 2>/dev/null || true
wait "$load"

total=$(wc -l <"$work/codes")
ok=$(grep -c '^200$' "$work/codes" || true)
served_b=$(wc -l <"$work/b.log")
echo "nginx.sh: $ok of $total requests answered 200 through nginx with instance a killed after $(wc -l <"$work/a.log") (b served $served_b)"
[ "$total" -eq 3000 ] && [ "$ok" -eq 3000 ] || { sort "$work/codes" | uniq -c; tail -5 "$work/nginx/logs/error.log"; exit 1; }
[ "$served_b" -gt 0 ] || { echo "nginx.sh: instance b served nothing"; exit 1; }
echo "nginx.sh: ok"
