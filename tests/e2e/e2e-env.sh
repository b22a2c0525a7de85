# The environment the end-to-end tests run in. Source it after
# scripts/wine-env.sh; the caller stops Wine and the display when done
# (zelvar_wine_stop; zelvar_xvfb_stop).

# Makes under DIR: the ODBC set-up, a private display and Wine prefix, the
# drives D, E and F, the program copied under its GBK name, and a scratch and
# an artifacts folder; exports the variables the tests read.
zelvar_e2e_env() { # DIR PROGRAM_EXE STANDIN
  local dir=$1 program=$2 standin=$3 exe l
  zelvar_odbc_env "$dir/odbc64" x86_64
  zelvar_xvfb_start
  zelvar_wine_prefix "$dir/prefix64" x86_64
  for l in d e f; do rm -rf "$dir/drives/$l"; zelvar_wine_drive "$l" "$dir/drives/$l"; done
  mkdir -p "$dir/program" "$dir/work" "$dir/artifacts"
  exe=$(gbk 'Zelvar数据库备份.exe')
  cp "$program" "$dir/program/$exe"
  ZELVAR_PROGRAM="$(zelvar_winpath "$dir/program")\\$exe"
  ZELVAR_STANDIN_WIN=$(zelvar_winpath "$standin")
  ZELVAR_STANDIN_DRIVES="--drive D=$dir/drives/d --drive E=$dir/drives/e --drive F=$dir/drives/f"
  ZELVAR_WORK=$(zelvar_winpath "$dir/work")
  ZELVAR_ARTIFACTS=$(zelvar_winpath "$dir/artifacts")
  export ZELVAR_PROGRAM ZELVAR_STANDIN_WIN ZELVAR_STANDIN_DRIVES ZELVAR_WORK ZELVAR_ARTIFACTS
}
