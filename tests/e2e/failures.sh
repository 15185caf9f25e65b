#!/usr/bin/env bash
# Failures as a user meets them, on small documents made here (make-fixtures.py), with one folder per document:
# - Convert As Images on a document whose second page is too wide for a page image at 200 dpi keeps the other
#   two pages, and the alert names the document with its count;
# - a cancel part way through the second of two documents leaves nothing of it and shows no alert, while the
#   first document's images stay;
# - Save As PDF into a folder that is replaced by a file once the run has started (root cannot write there
#   either): the document that cannot make its folder is named in the alert with its reason.
# An alert's text is copied from it with Ctrl+C and read from the clipboard.
. "$(dirname "$0")/e2e-common.sh"
clipboard=${VELLUMAX_CLIPBOARD_TEXT:?the clipboard-text program}
fixtures="$out/fixtures"
mkdir -p "$fixtures"
python3 "$(dirname "$0")/make-fixtures.py" "$fixtures" 600 || fail "the fixtures could not be made"
cat > "$XDG_CONFIG_HOME/org.vellumax.Vellumax-Pref.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CreateSeparateFolder</key>
	<true/>
</dict>
</plist>
PLIST

# Opens a command's panel with the keys $1 once the documents are listed; prints the panel's id ($2: its title).
open_panel() {
  local panel=""
  for _ in $(seq 1 120); do
    xdotool windowfocus --sync "$main"
    xdotool key --clearmodifiers "$1"
    if panel=$(wait_window "$2" 1); then
      echo "$panel"
      return 0
    fi
  done
  return 1
}

# Chooses the folder $2 (made here, in the output folder where the panel opens) in the panel $1 titled $3.
choose_folder() {
  mkdir -p "$out/$2"
  xdotool windowfocus --sync "$1"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 30 "$2"
  sleep 0.3
  for _ in $(seq 1 10); do
    window_up "$3" || return 0
    xdotool windowfocus --sync "$1" 2>/dev/null || true
    xdotool key --clearmodifiers Return
    sleep 0.3
  done
  window_up "$3" && fail "the panel $3 stayed open"
  return 0
}

# Waits (up to 300 s) for the alert titled $1, copies its text into the file $2 and answers it.
read_alert() {
  local alert
  alert=$(wait_window "$1" 300) || fail "no alert $1 (see $out/app.log)"
  sleep 0.3
  import -window root "$out/$(basename "$2" .txt).png" 2>/dev/null || true
  xdotool windowfocus --sync "$alert"
  xdotool key --clearmodifiers ctrl+c
  sleep 0.3
  "$clipboard" > "$2" || fail "the alert $1 put no text on the clipboard"
  xdotool windowfocus --sync "$alert"
  xdotool key --clearmodifiers Return
  for _ in $(seq 1 50); do window_up "$1" || break; sleep 0.1; done
}

expect_line() {
  grep -qF -- "$2" "$1" || fail "the alert's text lacks \"$2\": $(cat "$1")"
}

results='^(All documents|Some documents|No document).*\.$'

# 1. A page that cannot become an image: the other pages stay.
start_app "$fixtures/tall.xps"
panel=$(open_panel ctrl+shift+i '^Convert As Images$') || fail "the Convert As Images panel did not open"
choose_folder "$panel" images '^Convert As Images$'
read_alert '^Some documents were converted to images\.$' "$out/alert-images.txt"
expect_line "$out/alert-images.txt" "tall.xps: 1 of 3 pages could not be converted (page 2 was not converted: the page's bitmap cannot be made at this size)"
quit_app
[ -s "$out/images/tall/tall-1.jpg" ] && [ -s "$out/images/tall/tall-3.jpg" ] ||
  fail "the pages that rendered are not all there: $(ls -R "$out/images")"
[ "$(find "$out/images" -type f | wc -l)" -eq 2 ] || fail "more than the two pages: $(ls -R "$out/images")"
identify "$out/images/tall/tall-1.jpg" | grep -q ' 1700x2200 ' || fail "not a letter page at 200 dpi"

# 2. A cancel part way: the first document stays, nothing of the second, no alert.
start_app "$fixtures/small.xps" "$fixtures/long.xps"
panel=$(open_panel ctrl+shift+i '^Convert As Images$') || fail "the Convert As Images panel did not open"
choose_folder "$panel" cancelled '^Convert As Images$'
for _ in $(seq 1 1200); do
  [ -n "$(find "$out/cancelled/long" -name '*.jpg' 2>/dev/null | head -1)" ] && break
  sleep 0.1
done
[ -n "$(find "$out/cancelled/long" -name '*.jpg' 2>/dev/null | head -1)" ] || fail "the second document wrote no page"
sheet=$(wait_window '^Converting$' 5) || fail "no progress sheet"
xdotool windowfocus --sync "$sheet"
xdotool key --clearmodifiers Escape
for _ in $(seq 1 600); do window_up '^Converting$' || break; sleep 0.1; done
window_up '^Converting$' && fail "the progress sheet stayed after the cancel"
sleep 2
window_up "$results" && fail "a cancelled run showed an alert"
quit_app
[ -s "$out/cancelled/small/small.jpg" ] || fail "the finished document's image is gone: $(ls -R "$out/cancelled")"
[ -e "$out/cancelled/long" ] && fail "the cancelled document left files: $(ls -R "$out/cancelled/long" | head)"
[ -z "$(find "$TMPDIR" -maxdepth 1 -name 'Vellumax*' | head -1)" ] || fail "a temporary PDF was left in $TMPDIR"

# 3. The chosen folder becomes a file once the run has started: the document that has its output file open
# already finishes it in the folder where it went; the next one cannot make its folder, and the alert names it
# with the reason. (Should the swap come before the first document claimed its name, both are named.)
start_app "$fixtures/long.xps" "$fixtures/small.xps"
panel=$(open_panel ctrl+shift+p '^Save As PDF$') || fail "the Save As PDF panel did not open"
choose_folder "$panel" pdfs '^Save As PDF$'
mv "$out/pdfs" "$out/pdfs.moved"
printf 'a file of the user' > "$out/pdfs"
read_alert '^(Some documents were|No document could be) saved as PDF\.$' "$out/alert-pdf.txt"
quit_app
expect_line "$out/alert-pdf.txt" "small.xps: the folder $out/pdfs could not be made: Not a directory"
if [ -s "$out/pdfs.moved/long.pdf" ]; then
  expect_line "$out/alert-pdf.txt" "Some documents were saved as PDF."
  grep -q '^Pages: *600$' <(pdfinfo "$out/pdfs.moved/long.pdf") || fail "long.pdf is not whole"
else
  expect_line "$out/alert-pdf.txt" "long.xps: the folder $out/pdfs could not be made: Not a directory"
fi
[ "$(cat "$out/pdfs")" = 'a file of the user' ] || fail "the file in the folder's place was changed"
[ -z "$(find "$out/pdfs.moved" -name 'small*' | head -1)" ] || fail "small.xps left a file: $(ls -a "$out/pdfs.moved")"
echo "failures: passed"
