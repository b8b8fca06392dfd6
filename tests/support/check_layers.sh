#!/bin/bash
# The engine's folders are layers: a file may include its own folder and the folders below it,
# never one above or beside it. Fails with every include that points the wrong way.
set -euo pipefail
root=${1:?usage: check_layers.sh SRC_TUNNEL_DIR}
# Lowest first; folders on one line are siblings and may not include each other. "." is the
# dial engine itself at the top of the folder.
layers=("base" "crypto" "ppp" "io" "l2tp pptp" "gateway ." )
rank_of() {
  local i
  for i in "${!layers[@]}"; do
    for d in ${layers[$i]}; do [[ $d == "$1" ]] && { echo "$i"; return; }; done
  done
  echo "unknown"
}
bad=0
while IFS= read -r file; do
  rel=${file#"$root"/}
  dir=$(dirname "$rel")
  own=$(rank_of "$dir")
  [[ $own == unknown ]] && { echo "$rel: folder $dir is not a known layer"; bad=1; continue; }
  while IFS= read -r inc; do
    target=$(dirname "${inc#tunnel/}")
    [[ $target == "$dir" ]] && continue
    theirs=$(rank_of "$target")
    if [[ $theirs == unknown || $theirs -ge $own ]]; then
      echo "$rel includes $inc: $dir may not depend on $target"
      bad=1
    fi
  done < <(grep -o '#include "tunnel/[^"]*"' "$file" | sed 's/#include "\(.*\)"/\1/')
done < <(find "$root" -name '*.h' -o -name '*.cpp')
exit $bad
