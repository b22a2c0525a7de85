# Shared by the test and demo scripts (source it): a private Wine prefix copied
# from a per-machine template, a private X display, and the ODBC set-up that
# sends the program's "SQL Server" driver to FreeTDS. Nothing here touches a
# display, prefix or ODBC file it did not create.

ZELVAR_CACHE=${ZELVAR_CACHE:-/var/cache/zelvar}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
# A Chinese GBK locale: Wine's ANSI code page is 936, FreeTDS (inside the
# program's process) reads the program's ANSI strings as GBK, and Wine stores
# new file names in GBK, as the stand-in server started under it does.
export LANG=zh_CN.GBK LC_ALL=zh_CN.GBK
# FreeTDS: speak TDS 7.4 at once (its fallback to 5.0 would ignore the login timeout).
export TDSVER=7.4

# A text of this source (UTF-8) as the GBK bytes Wine and its programs see.
gbk() { printf '%s' "$1" | iconv -f UTF-8 -t GBK; }

# A path of this machine as Wine's programs name it: /a/b -> Z:\a\b
zelvar_winpath() { # PATH
  local p=$1
  case $p in /*) ;; *) p=$PWD/$p ;; esac
  printf 'Z:%s\n' "$(printf '%s' "$p" | tr / '\\')"
}

wine_for() { # ARCH -> loader
  if [ "$1" = i386 ]; then echo /usr/lib/wine/wine; else echo /usr/lib/wine/wine64; fi
}

# Makes (once per machine) a ready prefix with a virtual desktop named "shell"
# (the name that gives it a taskbar with a notification area), window captions,
# and no crash dialogs.
zelvar_wine_template() { # ARCH
  local arch=$1 tmpl="$ZELVAR_CACHE/prefix-template-$1"
  if [ ! -f "$tmpl/.zelvar-ready-2" ]; then
    mkdir -p "$ZELVAR_CACHE"
    rm -rf "$tmpl.new"
    local loader; loader=$(wine_for "$arch")
    WINEPREFIX="$tmpl.new" WINELOADER=$loader "$loader" wineboot --init >/dev/null 2>&1
    WINEPREFIX="$tmpl.new" WINELOADER=$loader "$loader" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d shell /f >/dev/null 2>&1
    WINEPREFIX="$tmpl.new" WINELOADER=$loader "$loader" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v shell /d 1024x768 /f >/dev/null 2>&1
    WINEPREFIX="$tmpl.new" WINELOADER=$loader "$loader" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    WINEPREFIX="$tmpl.new" /usr/lib/wine/wineserver -w
    touch "$tmpl.new/.zelvar-ready-2"
    rm -rf "$tmpl" && mv "$tmpl.new" "$tmpl"
  fi
  echo "$tmpl"
}

# A private prefix for one run: WINEPREFIX and WINELOADER are exported.
zelvar_wine_prefix() { # DIR ARCH
  local dir=$1 arch=$2 tmpl
  tmpl=$(zelvar_wine_template "$arch")
  rm -rf "$dir"
  cp -a "$tmpl" "$dir"
  # Caption buttons are drawn with Marlett; under a Chinese locale Wine only
  # finds it in the prefix's own font folder.
  cp /usr/share/wine/fonts/marlett.ttf "$dir/drive_c/windows/Fonts/" 2>/dev/null || true
  export WINEPREFIX=$dir WINELOADER; WINELOADER=$(wine_for "$arch")
}

# Maps the prefix's drive letter to a folder (as a server on this computer has it).
zelvar_wine_drive() { # LETTER DIR
  local l; l=$(echo "$1" | tr 'A-Z' 'a-z')
  mkdir -p "$2"
  rm -f "$WINEPREFIX/dosdevices/$l:"
  ln -s "$2" "$WINEPREFIX/dosdevices/$l:"
}

# A private X server on the first free display from :70. Scripts and lanes
# start theirs side by side (some inside their own network namespace), so two
# may pick the same number at once: the server whose process id is in the
# display's lock file is the one that won; the other ends or is stopped, and
# this tries the next number.
zelvar_xvfb_start() {
  local n=70 pid owner _i _t
  for _i in $(seq 10); do
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    pid=$!
    for _t in $(seq 300); do
      kill -0 "$pid" 2>/dev/null || break
      owner=$(cat "/tmp/.X$n-lock" 2>/dev/null | tr -d ' \n') || true
      if [ -n "$owner" ] && [ "$owner" != "$pid" ]; then break; fi
      if [ "$owner" = "$pid" ] && [ -e "/tmp/.X11-unix/X$n" ]; then
        ZELVAR_XVFB_PID=$pid
        export DISPLAY=":$n"
        return 0
      fi
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    n=$((n + 1))
  done
  echo "zelvar_xvfb_start: no display could be started" >&2
  return 1
}

zelvar_xvfb_stop() {
  if [ -n "${ZELVAR_XVFB_PID:-}" ]; then kill "$ZELVAR_XVFB_PID" 2>/dev/null; wait "$ZELVAR_XVFB_PID" 2>/dev/null; fi
  ZELVAR_XVFB_PID=
}

zelvar_wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && WINEPREFIX=$WINEPREFIX /usr/lib/wine/wineserver -k 2>/dev/null
  true
}

# ODBC: FreeTDS registered as "SQL Server" in a private odbcinst.ini.
zelvar_odbc_env() { # DIR ARCH
  bash "$ZELVAR_ROOT/tests/support/make-odbc-config.sh" "$1" "$2" >/dev/null
  export ODBCSYSINI=$1 FREETDSCONF=$1/freetds.conf
}
