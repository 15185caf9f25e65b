#!/usr/bin/env bash
# Drags the listed document out of the installed application onto a small drop window, as onto a file
# manager's folder: the press on the row and a move start the saving into a private folder; once the PDF is
# there the pointer moves onto the drop window and is released. The copied PDF is read by pdfinfo, and after
# quitting no private drag folder is left.
. "$(dirname "$0")/e2e-common.sh"
dropped="$out/dropped"
mkdir -p "$dropped"

start_app "$document"
panel=$(open_save_panel) || fail "the document was not listed"
xdotool windowfocus --sync "$panel"
xdotool key --clearmodifiers Escape
for _ in $(seq 1 50); do window_up '^Save As PDF$' || break; sleep 0.1; done

# The drop window is started again when it does not come up: under load its first connection to the virtual
# X server has been seen to break at start ("The X11 connection broke"), while the application's stayed up.
target_window=""
for _ in 1 2 3; do
  "${VELLUMAX_DROP_TARGET:?the drop-target program}" "$dropped" >> "$out/drop-target.log" 2>&1 &
  target=$!
  target_window=$(wait_window '^drop-target$' 30) && break
  kill "$target" 2>/dev/null || true
  wait "$target" 2>/dev/null || true
done
[ -n "$target_window" ] || fail "the drop window did not appear"
xdotool windowmove --sync "$target_window" 950 100 || true

# The first row of the table: below the menu bar, the toolbar and the header, in the document column.
eval "$(xdotool getwindowgeometry --shell "$main")"
row_x=$((X + 300))
row_y=$((Y + ${VELLUMAX_E2E_ROW_OFFSET:-108}))
xdotool mousemove --sync "$row_x" "$row_y"
xdotool mousedown 1
for step in 1 2 3 4 5 6; do
  xdotool mousemove --sync $((row_x + step * 8)) "$row_y"
  sleep 0.05
done
ready=""
for _ in $(seq 1 600); do
  ready=$(find "$TMPDIR" -maxdepth 2 -path '*/Vellumax-drag-*/*.pdf' -size +0 2>/dev/null | head -1)
  [ -n "$ready" ] && break
  sleep 0.1
done
[ -n "$ready" ] || { xdotool mouseup 1; fail "no PDF was made for the drag"; }
sleep 1
for step in $(seq 1 20); do
  xdotool mousemove $((row_x + 48 + step * 36)) $((row_y + step * 4))
  sleep 0.05
done
xdotool mousemove --sync 1100 250
sleep 0.3
xdotool mousemove --sync 1105 255
sleep 0.3
xdotool mouseup 1
for _ in $(seq 1 100); do
  [ -n "$(find "$dropped" -name '*.pdf' -size +0 | head -1)" ] && break
  sleep 0.1
done
copied=$(find "$dropped" -name '*.pdf' | head -1)
[ -n "$copied" ] || fail "nothing was dropped (see $out/drop-target.log)"
sleep 0.5
pdfinfo "$copied" > "$out/pdfinfo.txt" || fail "pdfinfo refused $copied"
kill "$target" 2>/dev/null || true
wait "$target" 2>/dev/null || true
quit_app
left=$(find "$TMPDIR" -maxdepth 1 -name 'Vellumax-drag-*' | wc -l)
[ "$left" -eq 0 ] || fail "$left drag folder(s) left in $TMPDIR"
echo "drag_out: passed ($copied)"
