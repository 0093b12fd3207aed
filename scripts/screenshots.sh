#!/usr/bin/env bash
# Remakes the pictures of README.md from the program itself: the main window
# (docs/window.png) and a page it stamped (docs/stamped-page.png).
# Needs a build (./run.sh or ./test.sh has made one), xvfb-run, poppler-utils
# and ImageMagick's import (apt-get install imagemagick).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A user of its own: nothing of the real user's is read or written.
export HOME=$work/home
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config
export XDG_CACHE_HOME=$HOME/.cache XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$work/runtime" "$work/Stamped" "$XDG_DATA_HOME/Quillet2"
chmod 700 "$work/runtime"

# A one-page document to stamp.
python3 - "$work/claim.pdf" <<'PY'
import sys
lines = [("F2", 18, 72, 760, "Statement of claim")] + [
    ("F1", 11, 72, 720 - 16 * i, t) for i, t in enumerate([
        "In the matter between the claimant and the respondent, the claimant",
        "sets out below the facts on which the claim rests, the documents it",
        "relies on and the orders it asks the court to make.",
        "", "1. The parties entered into a supply agreement on 3 March.",
        "2. The respondent failed to pay the invoices listed in schedule A.",
        "3. Copies of the agreement and of the invoices are attached.",
    ])]
text = "".join(f"BT /{f} {s} Tf {x} {y} Td ({t}) Tj ET\n" for f, s, x, y, t in lines if t)
objs = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R"
    " /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> >>",
    f"<< /Length {len(text)} >>\nstream\n{text}endstream",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>",
]
out, offsets = "%PDF-1.4\n", []
for i, o in enumerate(objs, 1):
    offsets.append(len(out))
    out += f"{i} 0 obj\n{o}\nendobj\n"
xref = len(out)
out += f"xref\n0 {len(objs) + 1}\n0000000000 65535 f \n"
out += "".join(f"{o:010d} 00000 n \n" for o in offsets)
out += f"trailer\n<< /Size {len(objs) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n"
open(sys.argv[1], "w", encoding="latin-1").write(out)
PY

# The stamped page, rendered small.
"$build/stamp-driver" --dest "$work/Stamped" --number 12 \
  --line1 "MARTIN & ASSOCIATES LLP" --line2 "Associated Lawyers" \
  --line3 "42 Bd du Palais" --line4 "75000 PARIS" --color 1F3F9F --pos-h 2 \
  "$work/claim.pdf" >/dev/null
stamped=$(find "$work/Stamped" -name '*.pdf' | head -1)
pdftoppm -r 60 -png -singlefile "$stamped" "$work/page"
cp "$work/page.png" docs/stamped-page.png

# The window, with the same stamp data in its preferences (42 lines; the
# number itself is never stored). The stamped copy is not opened.
printf '%s\n' "MARTIN & ASSOCIATES LLP" "Associated Lawyers" "42 Bd du Palais" \
  "75000 PARIS" "" "" 20 14 12 10 10 10 10 "5 &h001F3F9F" "2-5" 1 0 "1 0" 1 \
  "$work/Stamped" "Piece " 0 0 0 0 "" 0 0 0 0 0 682 0 "DejaVu Sans" 0 1 \
  200 150 500 " - " 1 "Piece  #x - #f" >"$XDG_DATA_HOME/Quillet2/QuilletPref"
xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  "$1/quillet" & pid=$!
  for _ in $(seq 50); do
    id=$(xwininfo -root -tree | awk "/\"Quillet : Digital stamp for pdf files\"/ {print \$1; exit}")
    [[ -n $id ]] && break
    sleep 0.2
  done
  sleep 2 # the first paint
  xwininfo -id "$id" | grep "xwininfo: Window id"
  import -window "$id" -strip -colors 64 "png8:$2/window.png"
  kill "$pid"' _ "$build" "$work"
cp "$work/window.png" docs/window.png
ls -l docs/window.png docs/stamped-page.png
