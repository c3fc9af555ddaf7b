#!/usr/bin/env bash
# Fails when a tracked file refers to a path outside the checkout: the
# team's shared folder beside it, this machine's work folder, or a relative
# path whose ".." steps climb above the top of the repository. Everything a
# build or a test reads must come with a clone.
set -uo pipefail
cd "$(dirname "$0")/.."

found=0
report() {  # file:line, text, reason
  echo "outside the checkout ($3): $1: $2"
  found=1
}

# Depth of the folder that a path token starts from, relative to the top,
# after its ".." steps; prints -1 as soon as a step climbs above the top.
depth_after() {  # start depth, path
  local depth=$1 part
  local IFS=/
  for part in $2; do
    case $part in
      "" | .) ;;
      ..) depth=$((depth - 1)); ((depth < 0)) && { echo -1; return; } ;;
      *) depth=$((depth + 1)) ;;
    esac
  done
  echo "$depth"
}

while IFS= read -r -d '' file; do
  grep -Iq . "$file" 2>/dev/null || continue  # binary or empty
  [[ $file == scripts/check-standalone.sh ]] && continue
  dir=$(dirname "$file")
  if [[ $dir == . ]]; then here=0; else here=$(depth_after 0 "$dir"); fi
  while IFS= read -r hit; do
    line=${hit%%:*}
    text=${hit#*:}
    if grep -qE '\.\./shared|(^|[^[:alnum:]_])/work/' <<<"$text"; then
      report "$file:$line" "$text" "names a folder beside the checkout"
      continue
    fi
    # Paths with ".." steps: resolve them from where they start.
    norm=$(sed -E -e 's/\$\(dirname "?\$(0|\{BASH_SOURCE(\[0\])?\})"?\)/@HERE@/g' \
      -e 's/\$\{(CMAKE_SOURCE_DIR|PROJECT_SOURCE_DIR)\}/@TOP@/g' \
      -e 's/\$\{(CMAKE_CURRENT_SOURCE_DIR|CMAKE_CURRENT_LIST_DIR)\}/@HERE@/g' <<<"$text")
    while IFS= read -r token; do
      [[ -z $token ]] && continue
      case $token in
        @TOP@*) start=0; token=${token#@TOP@} ;;
        @HERE@*) start=$here; token=${token#@HERE@} ;;
        /*) continue ;;  # an absolute path of the machine, not of the checkout
        *) start=$here ;;
      esac
      if [[ $(depth_after "$start" "$token") == -1 ]]; then
        report "$file:$line" "$text" "climbs above the top of the checkout"
        break
      fi
    done < <(grep -oE '(@TOP@|@HERE@)?[^[:space:]"'"'"'(){}<>,;=]*\.\.(/[^[:space:]"'"'"'(){}<>,;=]*)?' <<<"$norm")
  done < <(grep -nE '\.\.|/work/' "$file")
done < <(git ls-files -z)

if ((found)); then
  echo "Copy what a build or test needs into the repository and refer to it there."
  exit 1
fi
echo "standalone check: no tracked file refers to a path outside the checkout"
