#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test suite:
# the normal build (integration, gui), the sanitizer build (unit) and short fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
# The test runs take one job more than the builds (the cores, or
# CMAKE_BUILD_PARALLEL_LEVEL): the suites spend much of their time waiting for
# the server, a child process or a timer.
jobs=$(scripts/build-jobs.sh)
jobs=$((jobs + 1))

# Each phase prints a line with the time when it starts and when it ends, and
# the run a table of them at its end, so a log shows where the time went.
run_start=$(date +%s)
phase_name=""
phase_start=0
phases=()
minutes() { awk -v s="$1" 'BEGIN { printf "%.1f", s / 60 }'; }
phase_end() {
  [ -n "$phase_name" ] || return 0
  local now took status=${1:-done}
  now=$(date +%s)
  took=$((now - phase_start))
  echo "phase: $phase_name $status at $(date -u +%H:%M:%S) UTC, took $(minutes $took) min (run $(minutes $((now - run_start))) min)"
  phases+=("$(printf '%-14s %6s min' "$phase_name" "$(minutes $took)")${1:+ $1}")
  phase_name=""
}
phase() {
  phase_end
  phase_name=$1
  phase_start=$(date +%s)
  echo "phase: $phase_name starts at $(date -u +%H:%M:%S) UTC (run $(minutes $((phase_start - run_start))) min)"
}
phase_summary() {
  phase_end "${1:-}"
  echo "phases:"
  printf '  %s\n' "${phases[@]}"
  echo "  $(printf '%-14s %6s min' total "$(minutes $(($(date +%s) - run_start)))")"
}
# A phase that fails ends the run: its line says so, with the table so far.
trap 'status=$?; [ $status -eq 0 ] || phase_summary failed' EXIT

phase install-deps
scripts/install-deps.sh

# The sanitizers stop at the first fault, in the fuzz runs as in the tests.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The gui and integration suites that also run in the storm mode (KELVO_STORM=1,
# tests/support/Storm.cpp) in the sanitizer build: inside each nested loop of
# the program they reach, everything a login holds ends at once. These reach
# the most places for what they cost to build and run, with the web-view
# suites (chat view, themes, message centre, side panel, transfer notices,
# history pages, faces), which only this run puts under the sanitizers, the
# room window and room dialog server suites, and the library's publish-subscribe
# and discovery server suites. Of kelvo_chatform_server_test, whose every case
# logs the whole program in with its web views (some 8 minutes for the suite
# under the sanitizers), only the cases that reach places no other suite
# reaches run, as the ctest entry kelvo_chatform_storm_test
# (tests/kelvo/chat/CMakeLists.txt). A suite split into entries of its own
# (kelvo_test's SHARDS and APART) runs as all of them, <suite>.<part>.
storm_suites="kelvo_main_login_test kelvo_login_main_test kelvo_main_window_test kelvo_chat_server_test kelvo_nested_loop_gui_test
  rezavoz_room_server_test rezavoz_bookmark_server_test rezavoz_pubsub_server_test rezavoz_discovery_server_test
  kelvo_login_gui_test kelvo_capture_x11_test kelvo_register_server_test kelvo_roomchat_dialogs_test kelvo_vcard_gui_test
  kelvo_composer_gui_test kelvo_contacts_gui_test kelvo_capture_gui_test kelvo_conference_tree_server_test kelvo_skin_gui_test
  rezavoz_jingle2_gather_server_test kelvo_network_server_test kelvo_forms_gui_test kelvo_history_gui_test
  kelvo_password_server_test kelvo_debug_server_test kelvo_debug_main_gui_test kelvo_dataform_gui_test kelvo_network_gui_test
  kelvo_media_gui_test kelvo_composer_sentences_gui_test kelvo_rooms_gui_test kelvo_roster_drag_x11_test
  kelvo_options_gui_test kelvo_plugins_gui_test kelvo_pickers_gui_test kelvo_sentence_editors_gui_test kelvo_assistance_gui_test
  kelvo_chatform_files_server_test kelvo_history_browser_gui_test kelvo_messagecentre_gui_test
  kelvo_roomchat_server_test kelvo_rooms_server_test
  vxcomponent_chatview_test kelvo_themes_gui_test kelvo_chaturl_gui_test
  kelvo_transfer_notice_view_test kelvo_history_chatview_test kelvo_faces_server_test"
phase build-asan
# The sanitizer build (clang): the unit suites run under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the fuzz targets run from the same instrumented
# libraries, as do the storm suites. Only those programs and what they need are
# built. -O1 keeps the fuzz runs quick; assertions stay on; line tables (-g1)
# are all the sanitizers' stack traces need. In both of CI's builds warnings
# are errors (KELVO_WERROR; a contributor's build only shows them).
CC=clang-14 CXX=clang++-14 KELVO_BUILD_TARGET="kelvo_unit_tests kelvo_fuzz_targets $storm_suites kelvo_chatform_server_test" \
  scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=ON -DKELVO_FUZZ=ON -DKELVO_BENCH=OFF -DKELVO_WERROR=ON \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
phase check-runpath
# No program or shared object of either build reads a library from the
# current folder (an empty or relative RUNPATH element).
scripts/check-runpath.sh build-asan

# The unit suites run in the sanitizer build below, so this build leaves them out.
# It leaves out the benchmarks too, which no suite runs: they are a tenth of
# its compiles (some three minutes of a two-core run); a build of the whole
# tree (scripts/build.sh, KELVO_BENCH's default) compiles them.
# It is clang's, as is the program that scripts/run.sh builds (the suites test
# the program a user starts): clang compiles this tree in about three fifths
# of GCC's time, the test programs in well under half.
# It runs beside the unit and storm runs of the sanitizer build, at the
# idle priority (nice 19 where that is refused): it takes only the time they
# leave, and they never wait for it (the storm's suites wait on servers,
# child processes and timers for a third of their time). Its lines go to
# build/build.log and to this log once it has ended; a failure ends the run
# there with them.
mkdir -p build
rm -f build/build.status
normal_build() {
  CC=clang-14 CXX=clang++-14 scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_UNIT_TESTS=OFF -DKELVO_BENCH=OFF \
    -DKELVO_WERROR=ON
}
idle=(chrt --idle 0)
"${idle[@]}" true 2>/dev/null || idle=(nice -n 19)
normal_start=$(date +%s)
echo "build: the normal build starts beside the sanitizer runs at $(date -u +%H:%M:%S) UTC (${idle[*]})"
# They stay in this shell's session: a session of its own would be a scheduling group of its
# own (the kernel's autogroups), weighed as much as the runs, whatever its
# priority. A failed run ends the build, all its processes.
kill_tree() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
"${idle[@]}" bash -c "$(declare -f normal_build)"'
status=0; normal_build || status=$?; echo "$status $(date +%s)" >build/build.status' >build/build.log 2>&1 &
normal_pid=$!
trap 'status=$?; [ -z "${normal_pid:-}" ] || kill_tree "$normal_pid"; [ $status -eq 0 ] || phase_summary failed' EXIT

phase unit
ctest --test-dir build-asan -L unit --output-on-failure -j"$jobs"
phase storm
# The storm: the sanitizers and crashes give the verdict, the suites' own
# expectations do not (the test main reports them and goes on). The places
# reached are listed at the end.
# What a process still holds when a suite ends mid-login is not the storm's
# question (the unit suites and fuzz runs check for leaks): only use after
# free, bad frees and the undefined behaviour the sanitizers see fail it.
# The web engine's own library frees some of its objects with the size of
# another type, inside its own code, when a page goes: the size check of
# deletes is off here (the unit suites and fuzz runs keep it).
rm -rf build-asan/storm-sites && mkdir -p build-asan/storm-sites
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:new_delete_type_mismatch=0 KELVO_STORM=1 KELVO_STORM_LOG="$PWD/build-asan/storm-sites" \
  ctest --test-dir build-asan -R "^($(echo $storm_suites kelvo_chatform_storm_test | tr ' ' '|'))(\..+)?\$" \
    --output-on-failure -j"$jobs"
echo "storm: places reached:"
cat build-asan/storm-sites/*.sites 2>/dev/null | sort -u
phase build
# What is left of the normal build, now alone.
wait "$normal_pid" || true
normal_pid=""
cat build/build.log
read -r normal_status normal_end <build/build.status || { normal_status=1; normal_end=$(date +%s); }
echo "build: the normal build ended at $(date -u -d "@$normal_end" +%H:%M:%S) UTC, $(minutes $((normal_end - normal_start))) min after its start"
[ "$normal_status" -eq 0 ] || { echo "build: the normal build FAILED (status $normal_status)"; exit 1; }
scripts/check-runpath.sh build
phase suites
# The fuzz runs go beside the suites, at the idle priority too: the suites
# leave half of the time idle, waiting as the storm's do, and that is about
# what the fuzz targets had in a phase of their own (each target stops at its
# number of runs or at its time, twice what a phase of their own gave them).
# Their lines go to build-asan/fuzz.log and to this log once they have ended.
"${idle[@]}" scripts/run-fuzz.sh build-asan "${KELVO_FUZZ_SECONDS:-240}" "${KELVO_FUZZ_RUNS:-350000}" \
  >build-asan/fuzz.log 2>&1 &
fuzz_pid=$!
trap 'status=$?; kill_tree "$fuzz_pid"; [ $status -eq 0 ] || phase_summary failed' EXIT
suites_status=0
ctest --test-dir build --output-on-failure -j"$jobs" || suites_status=$?
fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
trap 'status=$?; [ $status -eq 0 ] || phase_summary failed' EXIT
cat build-asan/fuzz.log
[ "$fuzz_status" -eq 0 ] || echo "fuzz: FAILED (status $fuzz_status)"
if [ "$suites_status" -ne 0 ] || [ "$fuzz_status" -ne 0 ]; then
  exit 1
fi
phase_summary
