#!/usr/bin/env bash
# Completes command lines of nvx, unnvx and nvxcat with the completion file, in a directory of a few files, by
# setting COMP_WORDS and COMP_CWORD as bash does and calling the function that the file registers; compares
# COMPREPLY with what each line should offer. Needs no bash-completion. Where a bash_completion script is
# given, a fresh bash with it also loads the completion of each name from the completions directory, as an
# interactive shell does on the first Tab. Where the program is given, every option of its --help is offered.
# Usage: completion_test.sh COMPLETIONS_DIRECTORY [NVX [BASH_COMPLETION_SCRIPT]]
set -u

completions=$(cd "${1:?usage: $0 COMPLETIONS_DIRECTORY [NVX [BASH_COMPLETION_SCRIPT]]}" && pwd)
nvx=${2:-}
if [ -n "$nvx" ]; then nvx=$(cd "$(dirname "$nvx")" && pwd)/$(basename "$nvx"); fi
bash_completion=${3:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
export HOME=$scratch
mkdir sub packed.nvx
touch notes.txt 'my notes.txt' a.nvx b.nvx -- -x.txt

# shellcheck source=nvx
. "$completions/nvx"
failures=0

# Completes the words $2... (the last one is the word under the cursor) and sets offered to the sorted
# COMPREPLY, joined by ", ".
complete_words() {
  local registration function
  registration=$(complete -p "${1##*/}" 2>/dev/null) || { offered="(no completion for ${1##*/})"; return; }
  function=${registration#*-F }
  function=${function%% *}
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function" "${1##*/}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  offered=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | sed ':a;N;$!ba;s/\n/, /g')
}

# expect OFFERED WORD...: the completion of the words offers exactly OFFERED.
expect() {
  local expected=$1 offered
  shift
  complete_words "$@"
  if [ "$offered" != "$expected" ]; then
    printf 'FAIL: %s|\n  offered:  %s\n  expected: %s\n' "$*" "$offered" "$expected"
    failures=$((failures + 1))
  fi
}

# expect_among ITEMS WORD...: the completion offers (at least) each of the space-separated ITEMS.
expect_among() {
  local items=$1 item offered
  shift
  complete_words "$@"
  for item in $items; do
    case ", $offered, " in
      *", $item, "*) ;;
      *)
        printf 'FAIL: %s|\n  offered: %s\n  lacks:   %s\n' "$*" "$offered" "$item"
        failures=$((failures + 1))
        ;;
    esac
  done
}

texts='-x.txt, my notes.txt, notes.txt, packed.nvx, sub'
transformed='a.nvx, b.nvx, packed.nvx, sub'
everything='-x.txt, a.nvx, b.nvx, my notes.txt, notes.txt, packed.nvx, sub'

# Options, long and short; every one of the program's --help (a long option anywhere in it, = where it takes
# an argument; a short one where a line starts with it).
expect_among '-d -c -o -t -k -f -r -T -q -v -h -V --decompress --test --rm --files-from= --threads= --version' nvx -
if [ -n "$nvx" ]; then
  help=$("$nvx" --help) || { echo "FAIL: $nvx --help"; failures=$((failures + 1)); }
  listed=$(grep -oE -- '--[a-z][a-z-]*=?' <<<"$help" | sort -u)
  # An option shown with its = somewhere is offered with it alone.
  listed=$(grep -vxF -f <(grep '=$' <<<"$listed" | sed 's/=$//') <<<"$listed")
  listed+=" $(grep -oE -- '^ +-[a-zA-Z],' <<<"$help" | tr -d ' ,')"
  # shellcheck disable=SC2086  # one word per option
  [ "$(wc -w <<<"$listed")" -ge 10 ] || { echo "FAIL: only these options in the help: $listed"; failures=$((failures + 1)); }
  expect_among "$listed" nvx -
fi
expect '--fast, --files-from=, --force' nvx --f
expect '--no-progress' nvx --no
expect '--output=' unnvx --ou

# Operands: directories, and the files that do not end in .nvx, or only those that do when restoring or
# testing, under any name and within a group of short options.
expect "$texts" nvx ''
expect 'my notes.txt' nvx my
# shellcheck disable=SC2088  # the ~ as typed, which the completion expands
expect '~/a.nvx, ~/b.nvx, ~/packed.nvx, ~/sub' nvx -d '~/'
for restoring in 'nvx -d' 'nvx --decompress' 'nvx --uncompress' 'nvx -t' 'nvx --test' 'nvx -kd' 'nvx -v -dc' \
    'nvx -d --' unnvx nvxcat /usr/bin/unnvx 'nvxcat -k'; do
  # shellcheck disable=SC2086  # the words of each line
  expect "$transformed" $restoring ''
done
expect "$texts" nvx -c -k ''
expect '-x.txt' nvx -- -
# An option's argument is no option: the -d here is the output's name.
expect "$texts" nvx -o -d ''
expect "$texts" nvx -co -d ''
expect "$texts" nvx --files-from -t ''
expect "$texts" nvx --types = 2 -- ''

# The arguments of options: file names, conversion types, thread counts, after = or as the next word.
expect "$everything" nvx -o ''
expect "$everything" nvx -ko ''
expect "$everything" nvx -d --output = ''
expect 'notes.txt' nvx --files-from = n
# Where = breaks no words, the argument is offered with its option, which it replaces as one word.
expect '--files-from=notes.txt' nvx --files-from=n
expect '--types=2, --types=23' nvx --types=2
expect '' nvx --verbose=
expect '1, 12, 123, 13, 2, 23, 3' nvx --types =
expect '1, 12, 123, 13' nvx --types = 1
expect_among '0 1' nvx -T ''
expect_among '0 1' nvx --threads =
expect '' nvx -T x

# bash-completion finds each name's completion in the completions directory.
if [ -n "$bash_completion" ] && [ -f "$bash_completion" ]; then
  for name in nvx unnvx nvxcat; do
    loaded=$(XDG_DATA_DIRS="$completions/../.." BASH_COMPLETION_USER_DIR="$scratch/none" bash --norc --noprofile -c '
      . "$1" >/dev/null 2>&1
      _completion_loader "$2"
      echo "$? $(complete -p "$2")"' loader "$bash_completion" "$name")
    if [ "$loaded" != "124 complete -F _nvx $name" ]; then
      printf 'FAIL: bash-completion loading %s gave: %s\n' "$name" "$loaded"
      failures=$((failures + 1))
    fi
  done
else
  echo "completion_test: no bash_completion script given; the loading by bash-completion is not checked"
fi

if [ "$failures" -gt 0 ]; then
  echo "completion_test: $failures failures"
  exit 1
fi
echo "completion_test: every completion offered what it should"
