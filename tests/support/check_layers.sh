#!/bin/bash
# The folders of one library are layers: a file may include its own folder and the folders below
# it, never one above or beside it. Fails with every include that points the wrong way.
#
#   check_layers.sh ROOT PREFIX LAYER... [-- BELOW...]
#
# ROOT is the library's folder and PREFIX the include path that names it ("tunnel/"). Each LAYER
# is one level, lowest first; folders in one LAYER are siblings and may not include each other,
# and "." stands for the files at the top of ROOT. With "-- BELOW...", every other quoted include
# must start with one of the BELOW prefixes (the libraries under this one), so an include of a
# higher library fails too.
set -euo pipefail
usage="usage: check_layers.sh ROOT PREFIX LAYER... [-- BELOW...]"
root=${1:?$usage}
prefix=${2:?$usage}
shift 2
layers=()
while (($#)) && [[ $1 != -- ]]; do
  layers+=("$1")
  shift
done
((${#layers[@]})) || { echo "$usage"; exit 2; }
below=()
checkBelow=0
if (($#)); then
  shift
  checkBelow=1
  below=("$@")
fi
rank_of() {
  local i
  for i in "${!layers[@]}"; do
    for d in ${layers[$i]}; do [[ $d == "$1" ]] && { echo "$i"; return; }; done
  done
  echo "unknown"
}
is_below() {
  local p
  for p in "${below[@]}"; do [[ $1 == "$p"* ]] && return 0; done
  return 1
}
bad=0
while IFS= read -r file; do
  rel=${file#"$root"/}
  dir=$(dirname "$rel")
  own=$(rank_of "$dir")
  [[ $own == unknown ]] && { echo "$rel: folder $dir is not a known layer"; bad=1; continue; }
  while IFS= read -r inc; do
    if [[ $inc != "$prefix"* ]]; then
      if ((checkBelow)) && ! is_below "$inc"; then
        echo "$rel includes $inc: $dir may only depend on ${below[*]}"
        bad=1
      fi
      continue
    fi
    target=$(dirname "${inc#"$prefix"}")
    [[ $target == "$dir" ]] && continue
    theirs=$(rank_of "$target")
    if [[ $theirs == unknown || $theirs -ge $own ]]; then
      echo "$rel includes $inc: $dir may not depend on $target"
      bad=1
    fi
  done < <(grep -o '#include "[^"]*"' "$file" | sed 's/#include "\(.*\)"/\1/')
done < <(find "$root" -name '*.h' -o -name '*.cpp')
exit $bad
