# The campaign's surroundings, inside its network namespace (source it):
# a private Wine prefix copied from the machine's template with the drives
# D:, E:, F: mapped to OUT/drives/{d,e,f}, the ODBC set-up, a private X
# display, and the program copied under its own (GBK) name.

campaign_env() { # OUT
  local out=$1
  # The program's name, read before the GBK locale below changes how bash
  # reads this file's UTF-8.
  local exe_gbk
  exe_gbk=$(printf '%s' "Zelvar数据库备份.exe" | iconv -f UTF-8 -t GBK)
  export ZELVAR_ROOT=${ZELVAR_ROOT:-$ROOT}
  # shellcheck source=/dev/null
  source "$ZELVAR_ROOT/scripts/wine-env.sh"
  local tmpl="$ZELVAR_CACHE/prefix-template-x86_64"
  for _ in $(seq 600); do
    [ -f "$tmpl/.zelvar-ready-2" ] || [ ! -d "$tmpl.new" ] && break
    sleep 1
  done
  zelvar_odbc_env "$out/odbc64" x86_64
  zelvar_xvfb_start
  zelvar_wine_prefix "$out/prefix64" x86_64
  local l
  for l in d e f; do rm -rf "$out/drives/$l"; zelvar_wine_drive "$l" "$out/drives/$l"; done
  rm -rf "$out/standin" "$out/program"
  rm -f "$out"/{events.jsonl,agent.log,statements.log,faults.txt,summary.json}
  mkdir -p "$out/program" "$out/standin"
  cp "$ZELVAR_CAMPAIGN_PROGRAM" "$out/program/$exe_gbk"
  CAMPAIGN_PROGRAM=$out/program/$exe_gbk
  CAMPAIGN_OUT=$out
  iptables -F 2>/dev/null || true
}

# Stops Wine and the display and removes the prefix (over 1 GB each run).
campaign_env_stop() {
  zelvar_wine_stop
  zelvar_xvfb_stop
  [ -n "${CAMPAIGN_OUT:-}" ] && rm -rf "$CAMPAIGN_OUT/prefix64"
  true
}
