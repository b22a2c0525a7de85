# Shared by the scripts (source it after setting ZELVAR_ROOT): builds through
# the presets of CMakePresets.json, and the stand-in server started for a run.

# Configures and builds one preset (native, win64, win32, fuzz) into its
# build/PRESET folder; without targets, everything the preset builds. Ninja
# keeps going past a failed target, so everything that can be built is. All
# output goes to LOG. Returns the status of the first step that failed. The
# build runs in a UTF-8 locale whatever the caller's (makensis cannot read
# its Chinese arguments in the GBK locale the Wine runs use).
zelvar_build() { # PRESET LOG [TARGET...]
  local preset=$1 log=$2; shift 2
  local targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  mkdir -p "$(dirname "$log")"
  (
    export LC_ALL=C.UTF-8 LANG=C.UTF-8
    cmake --preset "$preset" && cmake --build --preset "$preset" "${targets[@]}" -- -k 0
  ) >"$log" 2>&1
}

# Where each preset puts a program (relative to the checkout).
zelvar_preset_dir() { echo "build/$1"; }
ZELVAR_STANDIN_BIN=${ZELVAR_STANDIN_BIN:-build/native/tools/tds_standin/tds_standin}

# Starts the stand-in SQL server in the background with its data, statement
# log and ready file under DIR (extra options appended), and waits until it
# listens. Sets ZELVAR_STANDIN_PID and ZELVAR_STANDIN_PORT. When it does not
# come up within 60 s (or ends early) its output is shown and it fails.
zelvar_standin_start() { # DIR [OPTION...]
  local dir=$1; shift
  mkdir -p "$dir/data"
  rm -f "$dir/ready"
  local bin=$ZELVAR_STANDIN_BIN
  case $bin in /*) ;; *) bin=$ZELVAR_ROOT/$bin ;; esac
  "$bin" --data "$dir/data" --port 0 --browser-port 0 \
    --log "$dir/statements.log" --ready-file "$dir/ready" "$@" >"$dir/server.out" 2>&1 &
  ZELVAR_STANDIN_PID=$!
  local i
  for i in $(seq 600); do
    [ -s "$dir/ready" ] && break
    kill -0 "$ZELVAR_STANDIN_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$dir/ready" ]; then
    echo "the stand-in SQL server did not come up ($ZELVAR_STANDIN_BIN $*); its output:" >&2
    sed 's/^/  | /' "$dir/server.out" >&2
    kill "$ZELVAR_STANDIN_PID" 2>/dev/null; wait "$ZELVAR_STANDIN_PID" 2>/dev/null
    ZELVAR_STANDIN_PID=
    return 1
  fi
  ZELVAR_STANDIN_PORT=$(head -1 "$dir/ready")
}

# Stops the server started above (running statements are rolled back) and
# waits until it is gone.
zelvar_standin_stop() {
  if [ -n "${ZELVAR_STANDIN_PID:-}" ]; then
    kill "$ZELVAR_STANDIN_PID" 2>/dev/null
    wait "$ZELVAR_STANDIN_PID" 2>/dev/null
  fi
  ZELVAR_STANDIN_PID=
}

# Writes the program's settings file into the Wine prefix of the run
# (C:\windows\zvsql.ini), with the CR LF lines the program itself writes:
# SERVER as host,port, user sa, the scrambled password (zelvar_scramble), the
# three backup folders as Windows paths (D:\ or D:\folder\), the interval in
# hours and the database.
zelvar_write_settings() { # SERVER SCRAMBLED_PASSWORD FOLDER1 FOLDER2 FOLDER3 HOURS DATABASE
  [ $# -eq 7 ] || { echo "zelvar_write_settings: 7 arguments, not $#" >&2; return 2; }
  printf '[sql]\r\nip=%s\r\nyhm=sa\r\nmm=%s\r\nlj=%s\r\nlj7=%s\r\nlj8=%s\r\nsj=%s\r\nSJKM=%s\r\n' "$@" \
    >"${WINEPREFIX:?no Wine prefix yet}/drive_c/windows/zvsql.ini"
}

# Copies the program EXE into DIR under its installed name, spelt in the
# encoding Wine gives file names (GBK), and prints the copy's path.
zelvar_copy_program() { # EXE DIR
  local to
  to="$2/$(printf '%s' 'Zelvar数据库备份.exe' | iconv -f UTF-8 -t GBK)"
  mkdir -p "$2" && cp "$1" "$to" && printf '%s\n' "$to"
}
