#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything with the tests and runs the whole suite,
# then runs the concurrency tests again in a ThreadSanitizer build and the parsing tests of outside
# XML in an AddressSanitizer build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
jobs="$(nproc)"

# CI compiles everything afresh and refreshes the compiler cache as it goes.
if [ "${CI:-}" = "true" ]; then
  export CCACHE_RECACHE=1
fi

cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build-test -j"$jobs"

# Tests that open windows get a virtual display.
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  Xvfb :97 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  # Ended at exit only while it is still this script's own child (a process id is reused once freed).
  trap '[ "$(ps -o ppid= -p "$xvfb_pid" 2>/dev/null | tr -d " ")" = "$$" ] && kill "$xvfb_pid" 2>/dev/null || true' EXIT
  export DISPLAY=:97
fi

status=0
# The thread-safety checks: the concurrency tests under ThreadSanitizer.
if [ "${TORVEL_SKIP_TSAN:-0}" != "1" ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEL_TSAN=ON -DTORVEL_BUILD_BENCH=OFF
  cmake --build build-tsan -j"$jobs" --target torvel_concurrency_tests
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan -j"$jobs" -R 'Concurrency' --output-on-failure --timeout 900 || status=1
fi

# The memory-safety checks: the checks of outside XML and of the update feed's JSON with their fuzz
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, built alone (the framework's core and the test files); the reference
# loader's fuzz test likewise.
if [ "${TORVEL_SKIP_ASAN:-0}" != "1" ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEL_ASAN=ON -DTORVEL_BUILD_BENCH=OFF
  cmake --build build-asan -j"$jobs" --target torvel_parse_tests
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    ctest --test-dir build-asan -j"$jobs" -R '^(UntrustedXml|SignedJsonFuzz)' --output-on-failure --timeout 900 || status=1
  # The reference loader and its fuzz test, also under UndefinedBehaviorSanitizer.
  cmake --build build-asan -j"$jobs" --target torvel_loader_fuzz_tests
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    ctest --test-dir build-asan -j"$jobs" -R '^ReferenceLoaderFuzz' --output-on-failure --timeout 900 || status=1
fi

# The real-host checks (host_*) run each in a /dev/shm of its own (tests/hosts/support/jack.bash),
# where its JACK server, registry and client sockets are its own: they run alongside the rest. Where
# no such namespace can be made (it takes root), they share the machine's JACK registry of eight
# servers and its client sockets, and at most two run at once (a CTest resource of two slots).
resources=()
if ! unshare --mount --propagation private true 2>/dev/null; then
  echo '{"version": {"major": 1, "minor": 0}, "local": [{"host_checks": [{"id": "0", "slots": 2}]}]}' \
    >"$root/build-test/host_checks_resources.json"
  resources=(--resource-spec-file "$root/build-test/host_checks_resources.json")
  echo "test: no mount namespace here: the real-host checks run at most two at a time"
fi

# The whole suite last, so its summary closes the output.
ctest --test-dir build-test -j"$jobs" "${resources[@]}" --output-on-failure --timeout 900 || status=1

exit $status
