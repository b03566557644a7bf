#!/usr/bin/env bash
# The whole test suite: plain build and its Debian package, Release build, AddressSanitizer +
# UndefinedBehaviorSanitizer, ThreadSanitizer over the threaded tests, and a bounded run of
# every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "== plain build"
scripts/build.sh build -- -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j 2

echo "== Debian package (built from the plain build, unpacked and run)"
scripts/package-test.sh build

echo "== Release build (-O3, as users and packagers build it; warnings still errors here)"
scripts/build.sh build-release -- -DCMAKE_BUILD_TYPE=Release -DKORVEL_WERROR=ON -DKORVEL_BENCH=OFF
ctest --test-dir build-release --output-on-failure -j 2

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
scripts/build.sh build-asan -- -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=address,undefined -DKORVEL_BENCH=OFF
ctest --test-dir build-asan --output-on-failure -j 2

echo "== ThreadSanitizer (threaded tests)"
scripts/build.sh build-tsan -- -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=thread -DKORVEL_BENCH=OFF
ctest --test-dir build-tsan --output-on-failure -L threads -j 2

echo "== fuzz targets (bounded)"
CC=clang CXX=clang++ scripts/build.sh build-fuzz --target fuzzers -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_FUZZ=ON -DKORVEL_GUI=OFF -DKORVEL_TESTS=OFF -DKORVEL_BENCH=OFF
scripts/fuzz.sh build-fuzz "${FUZZ_SECONDS:-30}"
