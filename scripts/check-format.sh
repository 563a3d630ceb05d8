#!/usr/bin/env bash
# Checks that every C++ file follows .clang-format (clang-format 14, as Debian 12 has it).
# Reformat with:  bash scripts/check-format.sh --fix
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(find Source tests tools benchmarks fuzz -path fuzz/corpus -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)

if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${files[@]}"
else
    clang-format --dry-run --Werror "${files[@]}"
    echo "${#files[@]} files follow .clang-format"
fi
