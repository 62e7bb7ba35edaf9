#!/usr/bin/env bash
# Installs the Debian packages the build and the program need, unless all are present;
# packages named as arguments (a tool's own) are installed with them.
set -euo pipefail
packages=(g++ cmake ninja-build ccache libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
          libpcre2-dev libsqlite3-dev libjpeg62-turbo-dev libpng-dev python3-dev arj tmux
          libfontconfig-dev libsodium-dev strace libcups2-dev cups-daemon cups-client libcairo2-dev
          poppler-utils fonts-dejavu-core libzip-dev libqpdf-dev libxml2-dev qpdf xdg-utils)
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
