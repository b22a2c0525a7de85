#!/usr/bin/env bash
# Prepares a Debian 12 machine (run as root) for building and testing the program:
# cross compilers, Wine with its 32-bit half, ODBC with FreeTDS, a virtual display,
# fonts, the zh_CN.UTF-8 locale and the binfmt entry that lets this kernel run
# 32-bit code. Safe to run again; quiet when everything is already there.
set -euo pipefail

export DEBIAN_FRONTEND=noninteractive

packages=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools
  wine wine64 wine32:i386
  unixodbc unixodbc-dev odbcinst libodbc2:i386 tdsodbc tdsodbc:i386 freetds-bin
  python3-tds
  xvfb x11-utils imagemagick fonts-wqy-microhei fonts-wine
  qemu-user-static binfmt-support
  locales nsis procps
  libxxhash-dev iptables iproute2 strace bc libfaketime clang-format
)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  apt_updated=0
fi

missing=()
for p in "${packages[@]}"; do
  name=${p%%:*}; arch=${p#*:}
  [ "$arch" = "$p" ] && arch=""
  if [ -n "$arch" ]; then q="$name:$arch"; else q="$name"; fi
  if ! dpkg-query -W -f='${Status}' "$q" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Chinese locales. Wine takes its ANSI code page (936) from the locale, and
# FreeTDS takes the client charset of the program's ANSI strings from it too:
# the Windows runs use zh_CN.GBK so both agree on GBK.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$' || ! locale -a 2>/dev/null | grep -qi '^zh_CN\.gbk$'; then
  for l in 'zh_CN.UTF-8 UTF-8' 'zh_CN.GBK GBK'; do
    sed -i "s/^# *$l\$/$l/" /etc/locale.gen
    grep -q "^$l\$" /etc/locale.gen || echo "$l" >> /etc/locale.gen
  done
  locale-gen >/dev/null
fi

# This kernel will not run 32-bit x86 code itself; hand it to qemu.
if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || true
fi
if [ -e /proc/sys/fs/binfmt_misc/register ] && [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
    > /proc/sys/fs/binfmt_misc/register
fi
exit 0
