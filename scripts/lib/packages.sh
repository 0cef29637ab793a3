# Sourced by the set-up scripts: installs the Debian packages given that are
# not installed yet (with sudo when not root), and names the packages that
# differ between Debian releases.

# Boost's headers (Beast): Debian 12's default Boost (1.74) is older than the
# 1.81 the build is known with, and Debian 13 has no 1.81 but a default of
# 1.83.
BOOST_DEV_PACKAGE=libboost-dev
if [ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" = bookworm ]; then
  BOOST_DEV_PACKAGE=libboost1.81-dev
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_debian_packages() {
  local missing=() package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  [ "${#missing[@]}" -gt 0 ] || return 0
  echo "Installing Debian packages: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
