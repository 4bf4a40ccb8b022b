# bash completion of brimle-tool: commands, their options, and archive
# files (*.pux, *.PUX and self-extracting programs) for the arguments.
_brimle_tool() {
  local cur prev command i
  COMPREPLY=()
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  command=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      list | test | extract | x | cat) command=${COMP_WORDS[i]}; break ;;
    esac
  done
  case $prev in
    -d) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --password-file) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    -p | --jobs | --max-output | -x) return ;;
  esac
  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "list test extract x cat --help --version" -- "$cur"))
    return
  fi
  if [[ $cur == -* ]]; then
    local options="-q --scan --max-output --help"
    case $command in
      list) options+=" -l --json --jobs" ;;
      test) options+=" -p --password-file --json --jobs" ;;
      extract | x) options+=" -d -o -n -j -p --password-file --keep-damaged -x" ;;
      cat) options+=" -p --password-file" ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _brimle_tool brimle-tool
