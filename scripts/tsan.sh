#!/usr/bin/env bash
# The thread sanitizer pass: the suites whose code runs threads of its own
# (the stream reader, the SRV look-up, the Jingle transport and media
# threads, the transfers, remote desktop and assistance, the message store's
# writer and the thread that copies its log back, the application that takes
# deliveries on other threads, the network test's connection, the
# single-instance guard, the clipboard, the lock files' mutex, the event bus
# and the objects a worker releases last), built with
# GCC and -fsanitize=thread into build-tsan/ (clang 14's runtime does not
# start on every kernel), and run through CTest. A race reported in our code
# fails its suite. tests/tsan.supp holds what the libraries we do not
# instrument (Qt, libstdc++, libudt) make the sanitizer report, each with
# its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

suites="platform_sys_test platform_net_test platform_loop_test vxvalue_test
  propertyset_lock_test vxcommon_test vxcommon_bus_test pluginui_factory_test
  oxel_stream_test oxel_dns_test oxel_socket_stream_test oxel_http_stream_test oxel_hostile_server_test
  oxel_polling_session_test rezavoz_session_server_test
  rezavoz_jingle2_test rezavoz_jingle2_thread_test rezavoz_jingle2_net_test rezavoz_jingle2_upnp_test
  rezavoz_jingle2_gather_test rezavoz_jingle2_gather_server_test rezavoz_jingle2_server_test
  rezavoz_jingle2_media_test rezavoz_jingle2_media_call_test
  rezavoz_transfer_test rezavoz_transfer_server_test kelvo_transfer_test kelvo_transfer_server_test
  rezavoz_rd_session_test rezavoz_rd_clipboard_test rezavoz_rd_x11_test rezavoz_assistance_test rezavoz_assistance_server_test
  kelvo_sqlite_test kelvo_history_test kelvo_history_gui_test kelvo_retirement_gui_test kelvo_crash_test
  kelvo_network_server_test kelvo_instance_test kelvo_clipboard_service_test"

CC=gcc CXX=g++ KELVO_BUILD_TARGET="$suites" \
  scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DKELVO_TSAN=ON -DKELVO_BENCH=OFF -DKELVO_WERROR=ON \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"

# Left out of the run: the death test that starts the stream suite's program
# nine times over to see that nothing of a freed stream's threads is left at
# exit, which the AddressSanitizer build's leak check judges; the other builds run it.
export GTEST_FILTER="-SocketStream.AStreamFreedJustBeforeExitTakesItsReaderThreadWithIt"
# die_after_fork=0: the single-instance suite forks its second instance from
# a threaded test program, and that child starts threads of its own.
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp die_after_fork=0 second_deadlock_stack=1 history_size=3"
ctest --test-dir build-tsan -R "^($(echo $suites | tr ' ' '|'))\$" --output-on-failure -j"$(scripts/build-jobs.sh)"
