#!/usr/bin/env bash
# Starts the installed application with a letter-size document as its argument (the road of the desktop's
# open-files request), saves it as PDF into a new folder through the destination panel, answers the result
# alert and quits with Ctrl+Q. The PDF is checked with qpdf and pdfinfo, the preferences file for its nine
# keys, and screenshots of the window taken from outside for real content.
. "$(dirname "$0")/e2e-common.sh"
destination="$out/destination"
mkdir "$destination"

start_app "$document"
panel=$(open_save_panel) || fail "the Save As PDF panel did not open"
# The main window with the document listed, without the panel.
xdotool windowfocus --sync "$panel"
xdotool key --clearmodifiers Escape
for _ in $(seq 1 50); do window_up '^Save As PDF$' || break; sleep 0.1; done
import -window root "$out/main-window.png"

panel=$(open_save_panel) || fail "the Save As PDF panel did not open again"
xdotool windowfocus --sync "$panel"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 50 "$(basename "$destination")"
sleep 0.5
import -window root "$out/01-destination.png"
for _ in $(seq 1 10); do
  window_up '^Save As PDF$' || break
  xdotool windowfocus --sync "$panel" 2>/dev/null || true
  xdotool key --clearmodifiers Return
  sleep 0.5
done
window_up '^Save As PDF$' && fail "the panel stayed open"

alert=$(wait_window '^All documents were saved as PDF\.$' 300) || fail "no result alert"
sleep 0.3
import -window root "$out/02-result.png"
xdotool windowfocus --sync "$alert"
xdotool key --clearmodifiers Return
for _ in $(seq 1 50); do window_up '^All documents were saved as PDF\.$' || break; sleep 0.1; done
quit_app

shopt -s nullglob
pdfs=("$destination"/*.pdf)
[ "${#pdfs[@]}" -eq 1 ] || fail "expected one PDF in $destination, found ${#pdfs[@]}"
pdf=${pdfs[0]}
qpdf --check "$pdf" > "$out/qpdf-check.txt" || fail "qpdf --check refused $pdf"
pdfinfo "$pdf" > "$out/pdfinfo.txt" || fail "pdfinfo refused $pdf"
grep -q '^Pages: *1$' "$out/pdfinfo.txt" || fail "not one page: $(cat "$out/pdfinfo.txt")"
grep -q '^Page size: *612 x 792 pts (letter)$' "$out/pdfinfo.txt" || fail "not a letter page: $(cat "$out/pdfinfo.txt")"
preferences="$XDG_CONFIG_HOME/org.vellumax.Vellumax-Pref.plist"
[ -f "$preferences" ] || fail "no preferences file"
keys=$(grep -c '<key>' "$preferences")
[ "$keys" -eq 9 ] || fail "the preferences file holds $keys keys"
for shot in main-window 01-destination 02-result; do
  colours=$(identify -format %k "$out/$shot.png")
  [ "$colours" -gt 16 ] || fail "$shot.png has only $colours colours"
done
echo "smoke_save_as_pdf: passed ($pdf)"
