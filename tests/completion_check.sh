#!/usr/bin/env bash
# The bash completions of d88info and d88edit, run as bash runs them: each
# case is a command line up to the cursor and the words offered there.
#   completion_check.sh SOURCE_DIR WORK_DIR (each program folder holds its
#   completion.bash)
set -uo pipefail
export LC_ALL=C
dir=$1
work=$2
rm -rf "$work" && mkdir -p "$work/folder" && cd "$work" || exit 1
touch disk.d88 dump.2d
# shellcheck source=/dev/null
source "$dir/info/completion.bash" && source "$dir/edit/completion.bash" || exit 1

failures=0
check() { # check 'COMMAND LINE ' 'EXPECTED WORDS'
  local line=$1 want=$2
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "_${COMP_WORDS[0]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  got=${got% }
  if [[ $got != "$want" ]]; then
    echo "'$line': offered '$got', not '$want'"
    failures=$((failures + 1))
  fi
}

check 'd88info --s' '--summary'
check 'd88info -' '-- --all --disk --help --json --kind --summary --version -V -a -d -h -s'
check 'd88info --kind ' '1 2'
check 'd88info d' 'disk.d88 dump.2d'
check 'd88info -d ' ''
check 'd88info -- -' ''
check 'd88info --json f' 'folder'
check 'd88edit ' 'create export fix import join put set split'
check 'd88edit s' 'set split'
check 'd88edit --v' '--version'
check 'd88edit split di' 'disk.d88'
check 'd88edit split disk.d88 -o ' 'folder'
check 'd88edit split disk.d88 -' '-- --force --help -h -o'
check 'd88edit fix disk.d88 -o d' 'disk.d88 dump.2d'
check 'd88edit create new.d88 --format ' '2D 2DD 2HD'
check 'd88edit set disk.d88 --media 1' '1D 1DD'
check 'd88edit set disk.d88 --protect o' 'off on'
check 'd88edit set disk.d88 --name ' ''
check 'd88edit put disk.d88 --t' '--track'
check 'd88edit import dump.2d -o new.d88 --f' '--force --format'

cd / && rm -rf "$work"
if ((failures)); then
  exit 1
fi
echo "completion: all cases offered as expected"
