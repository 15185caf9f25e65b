# Sourced by the bench/compare-* scripts that pit one of our tools against a Debian peer, run as a black box.
# Each run is measured by our tests/tools/timerun where the tools' folder has it (user + system CPU from wait4,
# in microseconds), otherwise by /usr/bin/time (in steps of 10 ms): CPU seconds and peak RSS. Set `runs` before
# calling pair.

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# measure <command...>: prints "cpu_seconds rss_kib" of one run; "fail" when the command could not be run.
measure() {
  local line
  if [ -n "${bin:-}" ] && [ -x "$bin/timerun" ]; then
    line=$("$bin/timerun" "$@" 2>/dev/null </dev/null)
    # shellcheck disable=SC2086
    set -- $line
    if [ $# -ne 4 ] || ! [[ "$4" =~ ^[0-9.]+$ ]]; then echo fail; return; fi
    awk -v c="$4" -v m="$2" 'BEGIN { printf "%.4f %d\n", c, m }'
    return
  fi
  line=$(/usr/bin/time -f "%U %S %M" "$@" 2>&1 >/dev/null | tail -n 1)
  # shellcheck disable=SC2086
  set -- $line
  if [ $# -ne 3 ] || ! [[ "$1" =~ ^[0-9.]+$ ]]; then echo fail; return; fi
  awk -v u="$1" -v s="$2" -v m="$3" 'BEGIN { printf "%.3f %d\n", u + s, m }'
}

# pair <label> <ours...> -- <peer...>: $runs interleaved runs of each; prints the medians and the ratios, and
# leaves them in pair_cpu_ours, pair_cpu_peer, pair_rss_ours, pair_rss_peer (RSS in KiB) for the caller's totals.
pair() {
  local label=$1
  shift
  local ours=() peer=()
  while [ "$1" != -- ]; do ours+=("$1"); shift; done
  shift
  peer=("$@")
  local oc=() om=() pc=() pm=() r
  for _ in $(seq "${runs:-3}"); do
    r=$(measure "${ours[@]}"); [ "$r" = fail ] && { echo "$label: our run failed"; return 1; }
    oc+=("${r% *}"); om+=("${r#* }")
    r=$(measure "${peer[@]}"); [ "$r" = fail ] && { echo "$label: the peer's run failed"; return 1; }
    pc+=("${r% *}"); pm+=("${r#* }")
  done
  pair_cpu_ours=$(median "${oc[@]}"); pair_cpu_peer=$(median "${pc[@]}")
  pair_rss_ours=$(median "${om[@]}"); pair_rss_peer=$(median "${pm[@]}")
  awk -v l="$label" -v c1="$pair_cpu_ours" -v c2="$pair_cpu_peer" -v m1="$pair_rss_ours" -v m2="$pair_rss_peer" 'BEGIN {
    printf "%-28s cpu %6.3f vs %6.3f s (%+.3f s, %.2fx)  rss %7.1f vs %7.1f MB (%.2fx)\n",
      l, c1, c2, c1 - c2, (c2 > 0 ? c1 / c2 : 0), m1 / 1024, m2 / 1024, (m2 > 0 ? m1 / m2 : 0) }'
}

# compare_tools <target...>: sets `bin` to a folder holding the named programs of a Release build. With
# VELLUMAX_COMPARE_TOOLS set (the smoke runs of the test suite), that folder is taken as it is; otherwise the
# targets are built in build/compare. Exits the script when a program is missing or the build fails.
compare_tools() {
  if [ -n "${VELLUMAX_COMPARE_TOOLS:-}" ]; then
    bin=$VELLUMAX_COMPARE_TOOLS
  else
    export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=true
    cmake -S "$top" -B "$top/build/compare" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLUMAX_BUILD_BENCH=OFF >/dev/null &&
      cmake --build "$top/build/compare" --target "$@" timerun >/dev/null || { echo "build failed"; exit 1; }
    bin="$top/build/compare/bin"
  fi
  local target
  for target in "$@"; do
    [ -e "$bin/$target" ] || [ -e "$bin/$target.so" ] || { echo "$bin/$target is missing"; exit 1; }
  done
}
