#!/usr/bin/env bash
# The layers point one way: every #include "folder/file.h" of the program's
# sources must name a folder on the same layer or below its own. A lower
# layer that includes a higher one fails the check, naming the file and line.
#
#   0 platform  DOS, BIOS keyboard, PC console, speaker; ending the program
#   1 twin      the text-window toolkit
#   2 run       the run's services: log, error boxes, report, run state
#   3 config    settings, search list and their screens
#   3 trim      the trimming run
#   4 start     start-up, the command line and main
#
# Of the two folders on layer 3, trim may include config (a trimming run reads
# the settings record and the search list); config never includes trim.
#
# Usage: tests/check_layers.sh [SOURCE_DIR]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

declare -A layer=([platform]=0 [twin]=1 [run]=2 [config]=3 [trim]=3 [start]=4)
# Includes across folders of one layer that are allowed: "from>to".
declare -A sideways=([trim\>config]=1)

failures=0
fail() {
    echo "layers: $1" >&2
    failures=$((failures + 1))
}

for folder in "${!layer[@]}"; do
    [ -d "$folder" ] || continue
    while IFS= read -r hit; do
        # hit: path:line:#include "target/header.h"
        file=${hit%%:*}
        rest=${hit#*:}
        line=${rest%%:*}
        target=$(sed -E 's/^[^"]*"([^"]*)".*$/\1/' <<<"${rest#*:}")
        to=${target%%/*}
        if [ "$to" = "$target" ]; then
            fail "$file:$line includes \"$target\" without its folder"
            continue
        fi
        if [ -z "${layer[$to]+set}" ]; then
            fail "$file:$line includes \"$target\" from folder $to/, which has no layer here"
            continue
        fi
        if [ "${layer[$to]}" -gt "${layer[$folder]}" ]; then
            fail "$file:$line: $folder/ (layer ${layer[$folder]}) includes \"$target\" of $to/ (layer ${layer[$to]}) above it"
        elif [ "${layer[$to]}" -eq "${layer[$folder]}" ] && [ "$to" != "$folder" ] &&
            [ -z "${sideways[$folder>$to]+set}" ]; then
            fail "$file:$line: $folder/ includes \"$target\" of $to/ on its own layer"
        fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -r "$folder" --include='*.h' --include='*.cpp' || true)
done

# A source folder the table does not know would escape the check.
for dir in */; do
    dir=${dir%/}
    case "$dir" in tests | fuzz | bench | sample | build | scratch) continue ;; esac
    if [ -z "${layer[$dir]+set}" ] && compgen -G "$dir/*.cpp" >/dev/null; then
        fail "folder $dir/ holds sources but has no layer in tests/check_layers.sh"
    fi
done

# Inside a folder, the files (a header and its source as one) include one
# another without a circle, so that each can be read knowing only those below
# it: the configuration's screens are handed what they edit and never call
# back into the flow that runs them. The platform's files are not held to it.
acyclic=(twin run config trim start)
while IFS= read -r circle; do
    fail "the includes run in a circle: $circle"
done < <(python3 - "${acyclic[@]}" <<'PY'
import re, sys
from pathlib import Path
edges = {}
for folder in sys.argv[1:]:
    for source in sorted(Path(folder).glob("*.[ch]*")):
        unit = str(source.with_suffix(""))
        for line in source.read_text(errors="replace").splitlines():
            m = re.match(r'\s*#\s*include\s*"([^"/]+)/([^"]+)\.h"', line)
            if m and m.group(1) == folder and f"{folder}/{m.group(2)}" != unit:
                edges.setdefault(unit, set()).add(f"{folder}/{m.group(2)}")
state = {}
def visit(unit, path):
    state[unit] = "open"
    for target in sorted(edges.get(unit, ())):
        if state.get(target) == "open":
            print(" -> ".join(path[path.index(target):] + [target]))
        elif target not in state:
            visit(target, path + [target])
    state[unit] = "done"
for unit in sorted(edges):
    if unit not in state:
        visit(unit, [unit])
PY
)

if [ "$failures" -ne 0 ]; then
    echo "layers: $failures fault(s) in the layering" >&2
    exit 1
fi
echo "layers: every include points down or sideways as allowed"
