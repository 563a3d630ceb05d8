#!/usr/bin/env bash
# A ninth track cannot half-build. In a copy of the sources, numTracks becomes 9 and
# every table that is written out per track gets its ninth entry (default notes, render
# order, factory kits, editor columns); the parameter table is left with its eight
# tracks' rows. That copy must not compile, and must fail on the parameter table; the
# same check on the unchanged copy must compile.
#   ninth-track.sh CXX SOURCE_DIR WORK_DIR
set -euo pipefail
cxx=$1
source=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
cp -r "$source" "$work/Source"

cat > "$work/tables.cpp" <<'CPP'
#include "Tracks.h"
#include "editor/EditorLayout.h"
#include "parameters/ParameterTable.h"
#include "state/FactoryKits.h"
static_assert (zembatrix::defaultNotes.size() == (size_t) zembatrix::numTracks);
CPP

compile() { "$cxx" -std=c++17 -fsyntax-only -I"$work/Source" "$work/tables.cpp" 2> "$work/errors.txt"; }

compile || { echo "the unchanged tables do not compile:"; cat "$work/errors.txt"; exit 1; }

s=$work/Source
sed -i 's/constexpr int numTracks = 8;/constexpr int numTracks = 9;/' "$s/Tracks.h"
sed -i 's/({ 36, 38, 40, 41, 43, 45, 47, 48 })/({ 36, 38, 40, 41, 43, 45, 47, 48, 50 })/' "$s/Tracks.h"
sed -i 's/({ 3, 4, 5, 6, 1, 2, 7, 8 })/({ 3, 4, 5, 6, 1, 2, 7, 8, 9 })/' "$s/Tracks.h"
sed -i -E 's/^(        \{ "[^"]+", +\{ .*) \} \},$/\1, "Clave" } },/' "$s/state/FactoryKits.h"
sed -i 's/        { 428, 416, 423, 418, 409, 404 },/        { 428, 416, 423, 418, 409, 404 },\n        { 478, 466, 473, 468, 459, 454 },/' "$s/editor/EditorLayout.h"

grep -q 'numTracks = 9' "$s/Tracks.h" && grep -q '"Clave" } },' "$s/state/FactoryKits.h" && grep -q '478, 466' "$s/editor/EditorLayout.h" \
    || { echo "the copy was not changed as intended"; exit 1; }

if compile; then
    echo "nine tracks with only eight tracks' parameters compiled"
    exit 1
fi

grep -q 'ParameterTable.h' "$work/errors.txt" || { echo "it failed, but not on the parameter table:"; cat "$work/errors.txt"; exit 1; }
# Every error (gcc and clang both write FILE:LINE:COL: error: ...) must be in the
# parameter table or in the fixed-size table helper it instantiates.
if grep ': error:' "$work/errors.txt" | grep -v '/ParameterTable.h:\|/FixedTable.h:' | grep -q .; then
    echo "other tables failed too:"; cat "$work/errors.txt"; exit 1
fi
echo "a ninth track stops at the parameter table"
