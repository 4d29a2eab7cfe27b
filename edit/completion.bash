# bash completion for d88edit: its commands, each command's options and
# their values, then files (folders for split's -o).
# Needs no bash-completion package; installed under
# share/bash-completion/completions, where bash-completion finds it.

_d88edit() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  local command='' i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      create | split | join | fix | set | export | import | put)
        command=${COMP_WORDS[i]}
        break
        ;;
    esac
  done

  case $prev in
    --format) COMPREPLY=($(compgen -W '2D 2DD 2HD' -- "$cur")); return 0 ;;
    --media) COMPREPLY=($(compgen -W '2D 2DD 2HD 1D 1DD' -- "$cur")); return 0 ;;
    --protect) COMPREPLY=($(compgen -W 'on off' -- "$cur")); return 0 ;;
    --name | --fill | -d | --track | --sector | --range) return 0 ;;
    -o)
      if [[ $command == split ]]; then
        _d88edit_files -d "$cur"
      else
        _d88edit_files -f "$cur"
      fi
      return 0
      ;;
  esac

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W '-h --help -V --version' -- "$cur"))
    else
      COMPREPLY=($(compgen -W 'create split join fix set export import put' -- "$cur"))
    fi
    return 0
  fi

  if [[ $cur == -* ]]; then
    local options
    case $command in
      create) options='--format --name --fill --force' ;;
      split) options='-o --force' ;;
      join) options='--force' ;;
      fix) options='-o --dedupe --force' ;;
      set) options='-d --name --protect --media' ;;
      export) options='-d -o --format --fill --force' ;;
      import) options='-o --format --name --force' ;;
      put) options='-d --track --sector --range' ;;
    esac
    COMPREPLY=($(compgen -W "$options -h --help --" -- "$cur"))
    return 0
  fi
  _d88edit_files -f "$cur"
}

# Files (-f) or folders (-d) whose names start with $2.
_d88edit_files() {
  compopt -o filenames 2>/dev/null
  local IFS=$'\n'
  COMPREPLY=($(compgen "$1" -- "$2"))
}

complete -F _d88edit d88edit
