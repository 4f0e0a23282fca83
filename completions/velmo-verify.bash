# bash completion for velmo-verify                         -*- shell-script -*-
#
# Completes the command words, each command's options, and file names by the
# kind of file an option or a position takes.

# _velmo_verify_files CUR [EXT]: folders, and files ending in .EXT (any file
# without EXT).
_velmo_verify_files() {
  compopt -o filenames 2>/dev/null
  if [[ -n ${2-} ]]; then
    COMPREPLY+=($(compgen -d -- "$1") $(compgen -f -X "!*.$2" -- "$1"))
  else
    COMPREPLY+=($(compgen -f -- "$1"))
  fi
}

# _velmo_verify_words CUR WORD...: the words that begin with CUR.
_velmo_verify_words() {
  local cur=$1 w
  shift
  for w in "$@"; do
    [[ $w == "$cur"* ]] && COMPREPLY+=("$w")
  done
}

_velmo_verify() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local IFS=$'\n'
  COMPREPLY=()

  # A command word selects the command; anything else is the approval check,
  # whose arguments start at the first word.
  local command=approval first=1
  case ${COMP_WORDS[1]} in
    revocations | anchor | ledger | inclusion | seal | evidence | plays)
      if ((COMP_CWORD > 1)); then
        command=${COMP_WORDS[1]}
        first=2
      fi
      ;;
  esac

  local -a options
  case $command in
    approval) options=(--roots --at --ncanode) ;;
    revocations | anchor) options=(--ca --at) ;;
    ledger) options=(--day --ots --inputs --btc-header-url) ;;
    inclusion) options=(--proof --approval) ;;
    seal) options=(--ca --at --batch-proof) ;;
    evidence | plays) options=(--ca --at --pack) ;;
  esac

  # The value of an option: a file of the option's kind, or nothing to offer.
  if ((COMP_CWORD - 1 >= first)); then
    case $command:$prev in
      approval:--roots | revocations:--ca | anchor:--ca | seal:--ca | evidence:--ca | plays:--ca)
        _velmo_verify_files "$cur" pem
        return
        ;;
      ledger:--ots) _velmo_verify_files "$cur" ots; return ;;
      ledger:--inputs | inclusion:--proof | seal:--batch-proof) _velmo_verify_files "$cur" json; return ;;
      evidence:--pack | plays:--pack) _velmo_verify_files "$cur" zip; return ;;
      *:--at | approval:--ncanode | ledger:--day | ledger:--btc-header-url | inclusion:--approval) return ;;
    esac
  fi

  if [[ $cur == -* ]]; then
    _velmo_verify_words "$cur" "${options[@]}"
    return
  fi
  if ((COMP_CWORD == 1)); then
    _velmo_verify_words "$cur" revocations anchor ledger inclusion seal evidence plays
  fi

  case $command in
    approval)
      # The media file (any file), then the envelope.
      local i files=0
      for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
          --roots | --at | --ncanode) ((i++)) ;;
          *) ((files++)) ;;
        esac
      done
      if ((files == 0)); then
        _velmo_verify_files "$cur"
      else
        _velmo_verify_files "$cur" p7s
      fi
      ;;
    ledger | inclusion) _velmo_verify_words "$cur" "${options[@]}" ;;
    revocations | anchor) _velmo_verify_files "$cur" p7s ;;
    seal) _velmo_verify_files "$cur" json ;;
    evidence | plays) _velmo_verify_files "$cur" zip ;;
  esac
}

complete -F _velmo_verify velmo-verify
