# The texts that bench/sizes.sh and bench/run.sh measure, checked before anything is built (sourced by both).

# Texts that every Debian machine has: the licences in base-files.
DEFAULT_TEXT_DIRECTORY=/usr/share/common-licenses

# Copies the texts of directory $2 into directory $3 as NAME.txt, so that every text has an output name of its
# own whatever dots its name holds (LGPL-2 and LGPL-2.1). The texts are the directory's .txt files or, when it
# has none, all its files (the licences have no extension); a symbolic link to a file that is copied already
# is left out, and so are empty and hidden files. Prints the names, one a line. Stops the script with status 2
# and one line, prefixed with $1, when $2 is no directory or holds no text.
collect_texts() {
  local script=$1 source=$2 target=$3 path real name pattern='*'
  if [ ! -d "$source" ]; then
    echo "$script: $source is not a directory (give a directory of English text files)" >&2
    exit 2
  fi
  [ -z "$(find "$source" -maxdepth 1 -name '*.txt' -print -quit)" ] || pattern='*.txt'
  mkdir -p "$target"
  local -A taken=()
  # Regular files first, so that a link such as GPL -> GPL-3 gives way to the file's own name.
  while IFS= read -r -d '' path; do
    real=$(readlink -f -- "$path")
    name=$(basename -- "$path")
    [ -n "${taken[$real]:-}" ] || [ ! -s "$real" ] && continue
    taken[$real]=1
    cp -- "$real" "$target/$name.txt"
    echo "$name"
  done < <({ find "$source" -maxdepth 1 -type f -name "$pattern" ! -name '.*' -print0 | sort -z
             find "$source" -maxdepth 1 -type l -name "$pattern" ! -name '.*' -print0 | sort -z; })
  if [ "${#taken[@]}" -eq 0 ]; then
    echo "$script: no text in $source (give a directory of English text files)" >&2
    exit 2
  fi
}
