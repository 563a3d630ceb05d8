#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# into build-fuzz/, then runs each for RUNS inputs (default 20000) from the seed corpus.
# Anything found is written to build-fuzz/findings/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20000}

bash scripts/setup.sh
if ! command -v clang++ >/dev/null || ! dpkg -s libclang-rt-14-dev >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q clang libclang-rt-14-dev
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEMBATRIX_BUILD_FUZZERS=ON -DZEMBATRIX_SANITIZE=address,undefined \
    -DZEMBATRIX_BUILD_TESTS=OFF -DZEMBATRIX_BUILD_BENCHMARKS=OFF
cmake --build build-fuzz --target StateFuzzer SettingsFuzzer

mkdir -p build-fuzz/findings
export HOME="$PWD/build-fuzz/home"   # the processors' own settings stay here
mkdir -p "$HOME"
for fuzzer in StateFuzzer SettingsFuzzer; do
    corpus="fuzz/corpus/$([ "$fuzzer" = StateFuzzer ] && echo state || echo settings)"
    work="build-fuzz/corpus-$fuzzer"
    mkdir -p "$work"
    echo "== $fuzzer: $runs runs"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "build-fuzz/$fuzzer" -runs="$runs" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix=build-fuzz/findings/ "$work" "$corpus"
done
echo "fuzzing found nothing"
