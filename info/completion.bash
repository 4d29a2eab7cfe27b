# bash completion for d88info: its options, then image files.
# Needs no bash-completion package; installed under
# share/bash-completion/completions, where bash-completion finds it.

_d88info() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $prev in
    -d | --disk) return 0 ;;  # a disk number
    --kind) COMPREPLY=($(compgen -W '1 2' -- "$cur")); return 0 ;;  # DiskNo
  esac
  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == -- ]] && { _d88info_files "$cur"; return 0; }
  done
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-d --disk -s --summary --json -a --all --kind -h --help -V --version --' -- "$cur"))
    return 0
  fi
  _d88info_files "$cur"
}

# Files and folders (to go into) whose names start with $1.
_d88info_files() {
  compopt -o filenames 2>/dev/null
  local IFS=$'\n'
  COMPREPLY=($(compgen -f -- "$1"))
}

complete -F _d88info d88info
