#!/usr/bin/env bash
# Runs the whole test suite a second time built with AddressSanitizer and
# UndefinedBehaviorSanitizer (gcc; ${ASAN_BUILD_DIR:-build-asan}), then the
# concurrency test built with ThreadSanitizer (${TSAN_BUILD_DIR:-build-tsan}).
# Every report is fatal; there are no suppressions.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
asan=${ASAN_BUILD_DIR:-$top/build-asan}
tsan=${TSAN_BUILD_DIR:-$top/build-tsan}
jobs=$(nproc)

# Every package list but the Windows ones (the cross builds are excluded
# below), the Debian packages' (built with their own flags, excluded below)
# and minimal-debian's (no test uses it).
lists=()
for list in "$top"/scripts/deps/*.txt; do
  name=$(basename "$list" .txt)
  case "$name" in windows|windows64|packaging|minimal-debian) ;; *) lists+=("$name") ;; esac
done
"$top/scripts/install-deps.sh" "${lists[@]}"

# Tests that cannot run under a sanitizer, by name, each with its reason.
excluded=(
  # Cross-builds the 32-bit Windows DLL with MinGW in a tree of its own and runs
  # it under Wine: no sanitizer exists for that target, and rebuilding it here
  # would only repeat the run of scripts/test.sh.
  windows_dll_under_wine
  # The same for the 64-bit DLL and kestrava.exe.
  windows_x64_under_wine
  # Builds the tool against imported lists in a tree of its own, with plain
  # flags, and compares it with this build's tool: under a sanitizer it would
  # only repeat the run of scripts/test.sh, slowly.
  comorbidity_complete_list_build
  # Installs the Python package with pip, which builds the module in a plain
  # build of its own, and a wheel that carries this build's module, which an
  # interpreter without the sanitizer's runtime cannot load. The package's
  # tests (python_tests, python_random) do run here, on the module built with
  # this build's flags.
  python_install
  # Runs PostgreSQL's server with the extension loaded: a sanitizer-built
  # library needs the sanitizer's runtime preloaded into the server, and
  # PostgreSQL's programs hang at start with GCC 12's AddressSanitizer runtime
  # preloaded (a deadlock in bindtextdomain). The extension's robustness
  # cases run against the real server in scripts/test.sh.
  postgres_extension
  # Builds the Debian packages with Debian's own flags in a copy of the tree
  # and installs them on the machine: nothing of this build is in them.
  debian_packages
  # Feeds one corpus through every surface, PostgreSQL's server and
  # kestrava.exe under Wine among them (see above); the C API, the tool and
  # Python read the same awkward inputs in api_tests, cli_tests and
  # python_tests, which run here.
  input_surfaces
  # The examples run under /usr/bin/python3 and PostgreSQL's server as a
  # user would run them; what they call is tested here by python_tests and
  # the C suites.
  example_python
  example_sql
)
exclude_regex=""
if [ ${#excluded[@]} -gt 0 ]; then
  exclude_regex="^($(IFS='|'; echo "${excluded[*]}"))\$"
fi

configure() {  # build dir, sanitizer flags, more cmake arguments
  local dir=$1 flags=$2
  shift 2
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRAVA_WERROR=ON "$@" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$flags" >/dev/null
}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: whole suite ($asan)"
# TinyXML is compiled from Debian's patched source with the rest, so the
# same instrumentation checks the parser's own reads.
configure "$asan" "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake --build "$asan"
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$asan" --no-tests=error --output-on-failure -j"$jobs" ${exclude_regex:+-E "$exclude_regex"}

echo "== ThreadSanitizer: concurrency test ($tsan)"
configure "$tsan" "-fsanitize=thread -fno-omit-frame-pointer"
cmake --build "$tsan" --target concurrency_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$tsan" --no-tests=error --output-on-failure -R '^ConcurrentGrouping\.'
