#!/usr/bin/env bash
# The archive's pages in a real headless Chromium (viewer.mjs), and Mirador
# on the archive's manifest (mirador.mjs): an archive
# of eight sheets, the same asymmetric mark stored under each orientation,
# indexed and served by the cals tool on a free loopback port; the server
# is stopped by its pid however the test ends.
#
#   tests/browser/run.sh path/to/cals
set -euo pipefail
cals=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The packages of package-lock.json, installed again whenever it changes.
stamp=$(sha256sum "$here/package-lock.json" | cut -d' ' -f1)
if [ "$(cat "$here/node_modules/.qel-lock" 2>/dev/null)" != "$stamp" ]; then
  (cd "$here" && npm ci --no-fund --no-audit --loglevel=error)
  echo "$stamp" >"$here/node_modules/.qel-lock"
fi

# The upright mark, 240 x 160: a frame, a block at the top left, a bar
# along the bottom right and a diagonal, so that every turn and mirror of
# it is another picture.  Each sheet stores it turned so that its
# orientation shows it upright again.
python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
W, H = 240, 160
def upright(x, y):
    return (x < 2 or y < 2 or x >= W - 2 or y >= H - 2 or (12 <= x < 72 and 10 <= y < 50)
            or (150 <= x < 230 and 130 <= y < 144) or (abs(x - 2 * (y - 40)) < 2 and 40 <= y < 120))
# Where a stored pel (column c, row r) is seen, for TIFF orientation o.
def seen(o, c, r):
    return {1: (c, r), 2: (W - 1 - c, r), 3: (W - 1 - c, H - 1 - r), 4: (c, H - 1 - r),
            5: (r, c), 6: (W - 1 - r, c), 7: (W - 1 - r, H - 1 - c), 8: (r, H - 1 - c)}[o]
os.makedirs(os.path.join(work, "archive", "marks"))
sheets = []
for o in range(1, 9):
    sw, sh = (W, H) if o <= 4 else (H, W)
    rows = bytearray()
    for r in range(sh):
        row = bytearray((sw + 7) // 8)
        for c in range(sw):
            if upright(*seen(o, c, r)):
                row[c // 8] |= 0x80 >> (c % 8)
        rows += row
    with open(os.path.join(work, f"o{o}.pbm"), "wb") as f:
        f.write(b"P4\n%d %d\n" % (sw, sh) + rows)
    sheets.append({"srcdocid": f"DWG-MARK-{o}", "orientation": o})
expected = {"width": W, "height": H, "sheets": sheets,
            "rows": ["".join("1" if upright(x, y) else "0" for x in range(W)) for y in range(H)]}
with open(os.path.join(work, "expected.json"), "w") as f:
    json.dump(expected, f)
PY
for o in 1 2 3 4 5 6 7 8; do
  sheet="$work/archive/marks/sheet$o.cal"
  "$cals" convert --quiet --dpi 200 "$work/o$o.pbm" "$sheet"
  "$cals" set --orientation "$o" --srcdocid "DWG-MARK-$o" --figid "Mark, orientation $o" "$sheet" >/dev/null
done
"$cals" index --catalogue "$work/catalogue.db" "$work/archive" >/dev/null

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$cals" serve --listen "127.0.0.1:$port" --catalogue "$work/catalogue.db" "$work/archive" >"$work/serve.log" 2>&1 &
server=$!
for _ in $(seq 100); do
  curl -fs "http://127.0.0.1:$port/" >/dev/null 2>&1 && break
  kill -0 "$server" 2>/dev/null || { cat "$work/serve.log"; exit 1; }
  sleep 0.1
done
node "$here/viewer.mjs" "http://127.0.0.1:$port" "$work/expected.json"
# And a viewer of other people's making opens the folder's manifest.
node "$here/mirador.mjs" "http://127.0.0.1:$port/iiif/manifest/marks"
