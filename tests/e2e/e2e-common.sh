# Shared steps of the end-to-end scripts (sourced): the environment, the application's start and the wait for its
# first document row, all driven from outside with xdotool like a user.
set -euo pipefail
prefix=${VELLUMAX_PREFIX:?the installed prefix}
out=${VELLUMAX_E2E_OUTPUT:?the output folder}
corpus=${VELLUMAX_CORPUS_DIR:?the corpus folder}
document="$corpus/win7samples-xpsloadmodifysave-sample1.xps"
if [ ! -f "$document" ]; then
  echo "The corpus document $document is missing." >&2
  exit 1
fi
rm -rf "$out"
mkdir -p "$out/config" "$out/tmp"
export XDG_CONFIG_HOME="$out/config" TMPDIR="$out/tmp"
unset QT_QPA_PLATFORM

fail() {
  echo "FAILED: $*" >&2
  import -window root "$out/failure.png" 2>/dev/null || true
  exit 1
}

# Waits (up to $2 seconds) for a visible window whose title matches $1 and prints its id.
wait_window() {
  local id
  id=$(timeout "$2" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -1) || true
  [ -n "$id" ] || return 1
  echo "$id"
}

# True while a visible window whose title matches $1 exists.
window_up() {
  [ -n "$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)" ]
}

# The application starts in the output folder, where its file panels open, so that nothing it writes by
# mistake lands anywhere else.
start_app() {
  (cd "$out" && exec "$prefix/bin/vellumax" "$@") > "$out/app.log" 2>&1 &
  app=$!
  main=$(wait_window '^Vellumax$' 120) || fail "the main window did not appear"
  xdotool windowmove --sync "$main" 0 0 || true
}

# Opens the Save As PDF panel with Ctrl+Shift+P once the document is listed (the command needs a selected row,
# and a finished batch selects its rows); prints the panel's id.
open_save_panel() {
  local panel=""
  for _ in $(seq 1 120); do
    xdotool windowfocus --sync "$main"
    xdotool key --clearmodifiers ctrl+shift+p
    if panel=$(wait_window '^Save As PDF$' 1); then
      echo "$panel"
      return 0
    fi
  done
  return 1
}

quit_app() {
  xdotool windowfocus --sync "$main" 2>/dev/null || true
  xdotool key --clearmodifiers ctrl+q
  local status=0
  wait "$app" || status=$?
  [ "$status" -eq 0 ] || fail "the application ended with status $status (see $out/app.log)"
}
