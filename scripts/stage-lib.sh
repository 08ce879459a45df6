# Sourced by scripts/test and by each stage script. A script that runs on its own (no run marker
# inherited) installs what is missing, takes this checkout's test lock, enters a private network
# namespace when it can, starts the run marker and checks at its end that nothing it started
# still runs. Under scripts/test a stage inherits all of that.

stage_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
stage_cleanups=()
stage_times=()
stage_display_pid=""
stage_owner=""

# stage_enter "$0" "$@": called once at the top of the script.
stage_enter() {
  local script=$1
  shift
  cd "$stage_root"
  trap 'stage_finish $?' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  if [ -n "${BELVORIN_TEST_RUN:-}" ]; then return 0; fi  # inside a run that owns all this
  if [ -z "${BELVORIN_NETWORK:-}" ]; then
    scripts/bootstrap  # before the namespace: it may need the network
    stage_take_lock
    if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
      export BELVORIN_NETWORK=private
      # By its place in this checkout: a relative "$0" named it from the caller's folder.
      exec unshare -n -- "$stage_root/scripts/${script##*/}" "$@"
    fi
    export BELVORIN_NETWORK=shared
    echo "network: the machine's own (no private namespace: needs root and unshare -n);" \
      "a server on 127.0.0.1:8091-8110 outside the run can change results"
  else
    ip link set lo up
    echo "network: a private namespace with its own loopback"
  fi
  BELVORIN_TEST_RUN=$(cat /proc/sys/kernel/random/uuid)
  export BELVORIN_TEST_RUN
  stage_owner=1
  export BELVORIN_TEST_GUARD_LOG=$stage_root/build/process-guard-$BELVORIN_TEST_RUN.log
}

# One run at a time in a checkout: a second one waits for the first (checkouts of their own run
# side by side).
stage_take_lock() {
  mkdir -p build
  exec 9>build/.test-run.lock
  if ! flock -n 9; then
    echo "waiting for the other test run in $stage_root to finish"
    flock 9
  fi
}

# stage_on_exit COMMAND: run at the end of the script, on every path, last added first.
stage_on_exit() {
  stage_cleanups=("$1" "${stage_cleanups[@]}")
}

stage_finish() {
  local status=$1
  trap - EXIT INT TERM
  for cleanup in "${stage_cleanups[@]}"; do eval "$cleanup" || true; done
  stage_stop_display
  if [ -n "$stage_owner" ]; then
    stage_check_leftovers || { [ "$status" -ne 0 ] || status=1; }
  fi
  if [ ${#stage_times[@]} -gt 0 ]; then
    echo "stage times:"
    printf '  %s\n' "${stage_times[@]}"
  fi
  exit "$status"
}

# Waits for every process carrying this run's marker to end; fails when one had to be ended.
stage_check_leftovers() {
  local start=$SECONDS status=0
  scripts/leftover-processes "BELVORIN_TEST_RUN=$BELVORIN_TEST_RUN" 60 || status=1
  stage_times+=("leftover check: $((SECONDS - start)) s")
  if [ -s "$BELVORIN_TEST_GUARD_LOG" ]; then
    echo "process guards ended what ended tests had left running:"
    sed 's/^/  /' "$BELVORIN_TEST_GUARD_LOG"
  fi
  rm -f "$BELVORIN_TEST_GUARD_LOG"
  return "$status"
}

# stage_timed NAME COMMAND...: runs one stage and records its time. The stage runs in a subshell
# with errexit in force (under "||" bash would ignore it in a function), so a stage function
# stops at its first failing command; what it sets does not outlive it.
stage_timed() {
  local name=$1 start=$SECONDS status=0
  shift
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  set -e
  local took="$name: $((SECONDS - start)) s"
  [ "$status" -eq 0 ] || took+=" (failed, status $status)"
  stage_times+=("$took")
  echo "stage $took"
  return "$status"
}

# A display for the GTK tests that is up before they start: this run's own Xvfb (-noreset, so
# that no client connects while the server resets after its last client has left), checked with
# xdpyinfo. Inside a run that started one, the stages use it.
stage_display() {
  if [ -n "${BELVORIN_TEST_DISPLAY:-}" ]; then
    export DISPLAY=$BELVORIN_TEST_DISPLAY
    return 0
  fi
  local number_file log number="" deadline=$((SECONDS + 30))
  number_file=$(mktemp)
  log=$(mktemp)
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1920x1080x24 3>"$number_file" 2>"$log" &
  stage_display_pid=$!
  while [ $SECONDS -lt $deadline ] && kill -0 "$stage_display_pid" 2>/dev/null; do
    number=$(head -n1 "$number_file")
    if [[ $number =~ ^[0-9]+$ ]] && xdpyinfo -display ":$number" >/dev/null 2>&1; then break; fi
    number=""
    sleep 0.1
  done
  if [ -z "$number" ]; then
    echo "display: Xvfb gave no display that answers within 30 s:" >&2
    cat "$log" >&2
    rm -f "$number_file" "$log"
    return 1
  fi
  rm -f "$number_file" "$log"
  unset XAUTHORITY WAYLAND_DISPLAY
  export DISPLAY=:$number BELVORIN_TEST_DISPLAY=:$number
  echo "display: Xvfb $DISPLAY (pid $stage_display_pid)"
}

stage_stop_display() {
  if [ -z "$stage_display_pid" ]; then return 0; fi
  kill "$stage_display_pid" 2>/dev/null || true
  wait "$stage_display_pid" 2>/dev/null || true
  stage_display_pid=""
}

# The main build, configured alike by every script that uses it.
stage_main_build() {
  cmake -S . -B build/main -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBELVORIN_BENCH=ON \
    >/dev/null
  cmake --build build/main -j "$(nproc)" "$@"
}

# Fails when a test of the build was never built (CTest would skip its placeholder unlabelled).
stage_require_built() {
  local missing
  missing=$(ctest --test-dir "$1" -N | grep -o '[A-Za-z0-9_]*_NOT_BUILT' | sort -u || true)
  if [ -n "$missing" ]; then
    echo "tests of $1 that were not built: $missing" >&2
    return 1
  fi
}

# stage_require_gtest_ran LOG: fails unless the gtest run logged in LOG ran at least one test.
stage_require_gtest_ran() {
  local ran
  ran=$(grep -Eo '^\[==========\] [0-9]+ tests? from' "$1" | tail -n1 | grep -Eo '[0-9]+' || true)
  if [ -z "$ran" ] || [ "$ran" -eq 0 ]; then
    echo "$1: no test ran" >&2
    return 1
  fi
}
