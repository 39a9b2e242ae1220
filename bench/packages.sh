# Sourced by the bench scripts: install_missing SCRIPT COMMAND[=PACKAGE]... installs, with apt-get,
# the Debian package of each command that is not on PATH (the package named like the command
# unless given); as another user than root it names them and exits 1.
install_missing() {
  local script=$1 want missing=()
  shift
  for want in "$@"; do
    command -v "${want%%=*}" >/dev/null 2>&1 || missing+=("${want#*=}")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "$script: ${missing[*]} missing and this is not root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "$script: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
