# Sourced by run.sh, test.sh and .ci/run: makes sure the Debian packages a command needs are there.
#
#   need_packages WHO PACKAGE...
#
# Root gets the missing ones installed with apt-get. Anyone else is shown the one apt-get line to
# run and the script stops (status 1), since a half-built tree helps nobody. On a system without
# dpkg nothing is checked: the build itself then says what it lacks.

# A package also counts as there when what the build takes from it is found outside dpkg (a cmake
# installed by hand in /usr/local, say).
quil_package_found_elsewhere() {
  case "$1" in
    cmake) command -v cmake ;;
    ninja-build) command -v ninja ;;
    g++) command -v g++ ;;
    tmux) command -v tmux ;;
    groff-base) command -v groff ;;
    libgtest-dev) test -e /usr/include/gtest/gtest.h ;;
    libgmock-dev) test -e /usr/include/gmock/gmock.h ;;
    *) false ;;
  esac >/dev/null 2>&1
}

need_packages() {
  local who="$1"
  shift
  command -v dpkg-query >/dev/null 2>&1 || return 0
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | grep -q '^ii' && continue
    quil_package_found_elsewhere "$package" && continue
    missing+=("$package")
  done
  ((${#missing[@]})) || return 0

  # A system made with debootstrap, or a container image, may have no package lists yet.
  local update=""
  compgen -G '/var/lib/apt/lists/*_Packages' >/dev/null || update="apt-get update && "

  if [ "$(id -u)" -ne 0 ]; then
    local sudo=""
    command -v sudo >/dev/null 2>&1 && sudo="sudo "
    [ -n "$update" ] && update="${sudo}${update}"
    {
      echo "$who: these Debian packages are needed and not installed: ${missing[*]}"
      echo "Install them as root with this line, then run $who again:"
      echo
      echo "    ${update}${sudo}apt-get install ${missing[*]}"
      echo
    } >&2
    exit 1
  fi
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "$who: these Debian packages are needed and not installed, and there is no apt-get: ${missing[*]}" >&2
    exit 1
  fi
  echo "$who: installing ${missing[*]}" >&2
  # Lists of any age are brought up to date first: an old one may name files the mirror dropped.
  # apt's own report goes to standard error, so that it never mixes with the program's output.
  if ! { apt-get update -qq &&
         DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >&2; then
    echo "$who: apt-get could not install ${missing[*]} (its message is above)" >&2
    exit 1
  fi
}
