#!/usr/bin/env bash
# Builds and runs the sanitizer stages, each in a build folder of its own:
#  - build-asan/: clang with AddressSanitizer and UndefinedBehaviorSanitizer: the whole
#    unit-test suite, then each libFuzzer target for FUZZ_RUNS inputs (default 3000)
#    from the seed corpus; anything found lands in build-asan/findings/;
#  - build-tsan/: clang with ThreadSanitizer: the unit-test suite, including the test
#    in which the message thread changes everything while another thread renders.
# Only the targets each stage needs are built.
set -euo pipefail
cd "$(dirname "$0")/.."

# ccache keys on paths relative to the checkout, so any clone reuses the same cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fuzz_runs=${FUZZ_RUNS:-3000}

bash scripts/setup.sh

configure() { # dir sanitizers extra-args...
    local dir=$1 sanitizers=$2
    shift 2
    # Release, not RelWithDebInfo: without debug info the compiler cache serves any clone.
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DZEMBATRIX_SANITIZE="$sanitizers" -DZEMBATRIX_BUILD_BENCHMARKS=OFF "$@" > /dev/null
}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure build-asan address,undefined -DZEMBATRIX_BUILD_FUZZERS=ON
cmake --build build-asan --target zembatrix_tests StateFuzzer SettingsFuzzer KitFuzzer
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure --no-tests=error -L unit --timeout 600)

echo "== fuzzing, $fuzz_runs runs each"
mkdir -p build-asan/findings build-asan/fuzz-home
for fuzzer in StateFuzzer SettingsFuzzer KitFuzzer; do
    case $fuzzer in
        StateFuzzer) seeds=fuzz/corpus/state ;;
        SettingsFuzzer) seeds=fuzz/corpus/settings ;;
        KitFuzzer) seeds=fuzz/corpus/kit ;;
    esac
    corpus="build-asan/corpus-$fuzzer"
    mkdir -p "$corpus"
    status=0
    HOME="$PWD/build-asan/fuzz-home" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "build-asan/$fuzzer" -runs="$fuzz_runs" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix=build-asan/findings/ "$corpus" "$seeds" > "build-asan/$fuzzer.log" 2>&1 || status=$?
    grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)" "build-asan/$fuzzer.log" || true
    if [ "$status" -ne 0 ] || [ -n "$(ls build-asan/findings 2>/dev/null)" ]; then
        tail -60 "build-asan/$fuzzer.log"
        echo "$fuzzer found a problem (exit $status): see build-asan/findings/"
        exit 1
    fi
done

echo "== ThreadSanitizer"
configure build-tsan thread
cmake --build build-tsan --target zembatrix_tests
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --output-on-failure --no-tests=error -L unit --timeout 900)

echo "sanitizer stages passed"
