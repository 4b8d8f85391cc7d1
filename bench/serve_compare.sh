#!/usr/bin/env bash
# cals serve against iipsrv (IIPImage, under nginx with FastCGI) on the
# same E-size drawing: random 512-pel tiles over every level with wrk, the
# first tile of a cold sheet, and resident memory under load.  iipsrv
# serves a `vips tiffsave --tile --pyramid` TIFF of the sheet; both answer
# JPEG.  Not a test: figures, printed as a table.
#
#   bench/serve_compare.sh [--seconds 20] [--jobs 8] [BUILD_DIR]
#
# BUILD_DIR holds the tool and bench/makedrawing (default: build/bench,
# configured and built here as bench/compare.sh does).
#
# Needs wrk, nginx-light, iipimage-server, spawn-fcgi and libvips-tools;
# everything runs on loopback from a temporary directory and is stopped
# by pid at the end.
set -euo pipefail
seconds=20
jobs=8
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) break ;;
  esac
done
here=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -gt 0 ]; then
  build=$(readlink -f "$1")
else
  build=$here/build/bench
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BUILD_BENCH=ON \
    -DQEL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j6 >/dev/null
fi
cals=$build/tools/cals
PATH=$PATH:/usr/sbin
for tool in wrk nginx spawn-fcgi vips /usr/lib/iipimage-server/iipsrv.fcgi; do
  command -v "$tool" >/dev/null || { echo "serve_compare: $tool is missing"; exit 1; }
done

work=$(mktemp -d)
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_all EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

width=13600 height=17600
mkdir -p "$work/root" "$work/nginx"
"$build/bench/makedrawing" "$width" "$height" "$work/e.pbm"
"$cals" convert -q "$work/e.pbm" "$work/root/e.cal"
vips tiffsave "$work/e.pbm" "$work/e.tif" --tile --tile-width 256 --tile-height 256 --pyramid \
  --compression jpeg --Q 90

# The tiles a viewer asks for: every level's 512-pel tiles.
cat >"$work/tiles.lua" <<LUA
local width, height, prefix, suffix = $width, $height, os.getenv("TILE_PREFIX"), os.getenv("TILE_SUFFIX")
local paths = {}
local s = 1
while true do
  local span = 512 * s
  for y = 0, height - 1, span do
    for x = 0, width - 1, span do
      local w, h = math.min(span, width - x), math.min(span, height - y)
      paths[#paths + 1] = string.format("%s%d,%d,%d,%d/%d,/0/default.jpg%s", prefix, x, y, w, h,
                                        math.ceil(w / s), suffix)
    end
  end
  if math.ceil(width / s) <= 512 and math.ceil(height / s) <= 512 then break end
  s = s * 2
end
local seeded = false
request = function()
  if not seeded then math.randomseed(os.time() + tonumber(tostring({}):sub(8), 16)); seeded = true end
  return wrk.format("GET", paths[math.random(#paths)])
end
LUA

# cals serve, straight and behind nginx.
cals_port=$(free_port)
"$cals" serve --listen "127.0.0.1:$cals_port" --jobs "$jobs" --access-log /dev/null "$work/root" 2>"$work/cals.err" &
cals_pid=$!
pids+=("$cals_pid")
# iipsrv processes behind FastCGI.
iip_port=$(free_port)
spawn-fcgi -a 127.0.0.1 -p "$iip_port" -F "$jobs" -- /usr/bin/env FILESYSTEM_PREFIX="$work/" \
  JPEG_QUALITY=90 MAX_IMAGE_CACHE_SIZE=512 VERBOSITY=0 /usr/lib/iipimage-server/iipsrv.fcgi >"$work/spawn.out"
while read -r pid; do pids+=("$pid"); done < <(grep -o 'PID: [0-9]*' "$work/spawn.out" | cut -d' ' -f2)
iip_pids=$(grep -o 'PID: [0-9]*' "$work/spawn.out" | cut -d' ' -f2 | tr '\n' ' ')

nginx_port=$(free_port)
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
cat >"$work/nginx/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes 4;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/client;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  upstream cals { server 127.0.0.1:$cals_port; keepalive 32; }
  upstream iip { server 127.0.0.1:$iip_port; keepalive 32; }
  server {
    listen 127.0.0.1:$nginx_port;
    location /iiif/ {
      proxy_pass http://cals;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host \$http_host;
    }
    location /fcgi-bin/iipsrv.fcgi {
      fastcgi_pass iip;
      fastcgi_keep_conn on;
      fastcgi_param QUERY_STRING \$query_string;
      fastcgi_param REQUEST_METHOD \$request_method;
      fastcgi_param REQUEST_URI \$request_uri;
      fastcgi_param SCRIPT_NAME \$fastcgi_script_name;
      fastcgi_param SERVER_PROTOCOL \$server_protocol;
      fastcgi_param SERVER_NAME \$server_name;
      fastcgi_param SERVER_PORT \$server_port;
      fastcgi_param HTTP_HOST \$http_host;
    }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
pids+=($!)
sleep 1

cals_base="http://127.0.0.1:$cals_port/iiif/3/e.cal/"
proxied_base="http://127.0.0.1:$nginx_port/iiif/3/e.cal/"
iip_base="http://127.0.0.1:$nginx_port/fcgi-bin/iipsrv.fcgi?IIIF=e.tif/"

# The first tile of a cold sheet: the whole sheet in one tile, as a
# viewer's first picture, on a server that has read nothing yet.
first_tile=$(curl -s -o "$work/first.jpg" -w '%{time_total}' "${cals_base}full/!512,512/0/default.jpg")
first_iip=$(curl -s -o "$work/first-iip.jpg" -w '%{time_total}' "${iip_base}full/!512,512/0/default.jpg")
for file in first.jpg first-iip.jpg; do
  file "$work/$file" | grep -q JPEG || { echo "serve_compare: $file is not a JPEG"; head -c 300 "$work/$file"; exit 1; }
done

run() { # name url-prefix
  local out=$work/wrk-$1.txt
  local host=${2%%/iiif*}
  host=${host%%/fcgi-bin*}
  TILE_PREFIX="/${2#http://*/}" TILE_SUFFIX="" wrk -t 4 -c 16 -d "${seconds}s" --latency -s "$work/tiles.lua" "$host" >"$out"
  local rps p99 errors
  rps=$(awk '/Requests\/sec/ {print $2}' "$out")
  p99=$(awk '$1 == "99%" {print $2}' "$out")
  errors=$(grep -E 'Non-2xx|Socket errors' "$out" | tr '\n' ' ' || true)
  printf '| %s | %s | %s | %s |\n' "$1" "$rps" "$p99" "${errors:-none}"
}
# Warm both once over a short run, then measure.
echo "| server | requests/s | p99 latency | errors |"
echo "|---|---|---|---|"
run "cals serve" "$cals_base"
cals_rss=$(rss_kib "$cals_pid")
run "cals serve behind nginx" "$proxied_base"
run "iipsrv x$jobs behind nginx (FastCGI)" "$iip_base"
iip_rss=0
for pid in $iip_pids; do iip_rss=$(( iip_rss + $(rss_kib "$pid") )); done
echo
echo "first tile of the cold sheet: cals serve ${first_tile}s, iipsrv ${first_iip}s"
echo "resident memory after load: cals serve $(( cals_rss / 1024 )) MiB, iipsrv x$jobs $(( iip_rss / 1024 )) MiB in all"
