#!/usr/bin/env bash
# Validates the LV2 bundle's Turtle files against the LV2 vocabularies installed on the system.
# JUCE's Turtle generator produces a few findings of its own (listed, with the reason,
# in lv2-validate-known.txt); any finding not on that list fails.
#
#   lv2-validate.sh BUNDLE_DIR [--update]    --update rewrites the list from this run
set -eu
bundle=$1
here=$(cd "$(dirname "$0")" && pwd)
known="$here/lv2-validate-known.txt"

# One line per finding: the message and its subject, predicate and object, with blank
# node labels (which change from run to run) replaced by _:b and the plug-in's URN by
# urn:zembatrix:PLUGIN, so that both plug-ins share one list.
findings=$(cd "$bundle" && lv2_validate manifest.ttl dsp.ttl ui.ttl 2>&1 | awk '
    /^(error|warning):/ { if (record != "") print record; record = $0; next }
    /^[ \t]+[^ \t]/     { if (record != "") { line = $0; sub(/^[ \t]+/, "", line); record = record " | " line }; next }
                        { if (record != "") print record; record = "" }
    END                 { if (record != "") print record }' | sed -E 's/(^| )b[0-9]+( |$)/\1_:b\2/g; s/urn:zembatrix:[a-z]+/urn:zembatrix:PLUGIN/g' | LC_ALL=C sort -u)

if [ "${2:-}" = "--update" ]; then
    { grep '^#' "$known" 2>/dev/null || true; printf '%s\n' "$findings"; } > "$known.new" && mv "$known.new" "$known"
    echo "updated $known"
    exit 0
fi

new=$(LC_ALL=C comm -23 <(printf '%s\n' "$findings") <(grep -v '^#' "$known" | LC_ALL=C sort -u) | sed '/^$/d')
gone=$(LC_ALL=C comm -13 <(printf '%s\n' "$findings") <(grep -v '^#' "$known" | LC_ALL=C sort -u) | sed '/^$/d')

echo "$(printf '%s\n' "$findings" | sed '/^$/d' | wc -l) findings, all known ones from JUCE's Turtle generator unless listed below"
[ -z "$gone" ] || { echo "known findings no longer reported (the list can be trimmed):"; printf "%s\n" "$gone" | sed "s/^/  /"; }

if [ -n "$new" ]; then
    echo "NEW findings:"
    printf "%s\n" "$new" | sed "s/^/  /"
    exit 1
fi
echo "lv2_validate: no new findings"
