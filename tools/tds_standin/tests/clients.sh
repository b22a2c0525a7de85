#!/bin/bash
# Real clients against a freshly started stand-in: tsql (freetds-bin), isql
# (unixODBC with FreeTDS registered as "SQL Server" in a private odbcinst.ini)
# and python3-tds. Each logs in, lists the databases, backs up and restores,
# and must see the progress messages. A check that cannot run here prints
# "SKIP <name>: <reason>" and counts as skipped; the caller judges skips.
#   usage: clients.sh TDS_STANDIN_BINARY MAKE_ODBC_CONFIG_SCRIPT
set -u
bin=${1:?usage: clients.sh TDS_STANDIN MAKE_ODBC_CONFIG}
mkconf=${2:?usage: clients.sh TDS_STANDIN MAKE_ODBC_CONFIG}
pw=plumcart48203957
work=$(mktemp -d /tmp/standin-clients-XXXXXX)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
passed=0
failed=0
skipped=0
skip() {  # name, reason
  echo "SKIP $1: $2"
  skipped=$((skipped + 1))
}
check() {  # name, file, expected text...
  local name=$1 file=$2; shift 2
  local ok=1
  for want in "$@"; do
    if ! grep -qF -- "$want" "$file"; then
      echo "FAIL $name: missing: $want"
      ok=0
    fi
  done
  if [ $ok = 1 ]; then echo "ok   $name"; passed=$((passed + 1)); else
    echo "---- output of $name:"; sed 's/^/    /' "$file" | head -60; failed=$((failed + 1)); fi
}

start_server() {  # extra args...
  rm -f "$work/ready"
  "$bin" --data "$work/data" --port 0 --drive "D=$work/d" --seed ZAVAZ:1048576 \
    --log "$work/log.tsv" --ready-file "$work/ready" "$@" > "$work/server.out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
  [ -s "$work/ready" ] || return 1
  port=$(cat "$work/ready")
}

mkdir -p "$work/d/one" "$work/d/it's"
sh "$mkconf" "$work/odbc" x86_64
export ODBCSYSINI=$work/odbc FREETDSCONF=$work/odbc/freetds.conf
start_server --browser-port 0 || { echo "FAIL server did not start"; cat "$work/server.out"; exit 1; }

common=("10 percent processed." "100 percent processed." "Processed 128 pages for database 'ZAVAZ', file 'ZAVAZ' on file 1."
        "BACKUP DATABASE successfully processed" "RESTORE DATABASE successfully processed")

# tsql
printf '%s\ngo\n%s\ngo\n%s\ngo\nexit\n' \
  "select name,dbid from sysdatabases" \
  "backup database ZAVAZ to disk='D:\\one\\tsql-backup'" \
  "restore database ZAVAZ from disk='D:\\one\\tsql-backup'" |
  timeout 60 tsql -H 127.0.0.1 -p "$port" -U sa -P "$pw" > "$work/tsql.out" 2>&1
check tsql "$work/tsql.out" "master	1" "ZAVAZ	5" "${common[@]}"

# tsql speaking TDS 7.0: no collations in the replies
printf '%s\ngo\nexit\n' "select name,dbid from sysdatabases" |
  TDSVER=7.0 timeout 30 tsql -H 127.0.0.1 -p "$port" -U sa -P "$pw" > "$work/tsql70.out" 2>&1
check tsql-tds-7.0 "$work/tsql70.out" "master	1" "ZAVAZ	5"

# isql (SQLPrepare/SQLExecute: the sp_prepexec path)
printf '%s\n%s\n%s\n' \
  "select name,dbid from sysdatabases" \
  "backup database [ZAVAZ] to disk='D:\\it''s\\isql-backup'" \
  "RESTORE DATABASE \"zavaz\" FROM disk='D:\\it''s\\isql-backup'" |
  timeout 60 isql -v -k "DRIVER=SQL Server;SERVER=127.0.0.1,$port;UID=sa;PWD=$pw;DATABASE=master" > "$work/isql.out" 2>&1
check isql "$work/isql.out" "| master" "| ZAVAZ" "${common[@]}"

# isql with a wrong password
timeout 30 isql -v -k "DRIVER=SQL Server;SERVER=127.0.0.1,$port;UID=sa;PWD=wrong;DATABASE=master" < /dev/null > "$work/isql-bad.out" 2>&1
check isql-wrong-password "$work/isql-bad.out" "Login failed for user 'sa'."

# python3-tds (Debian's, not whatever python3 is first on PATH)
timeout 60 /usr/bin/python3 - "$port" "$pw" > "$work/pytds.out" 2>&1 <<'PY'
import sys, pytds
port, pw = int(sys.argv[1]), sys.argv[2]
with pytds.connect(server="127.0.0.1", port=port, user="sa", password=pw, database="master", autocommit=True) as conn:
    cur = conn.cursor()
    cur.execute("select name,dbid from sysdatabases")
    for name, dbid in cur.fetchall():
        print("row", name, dbid)
    for sql in ["backup database ZAVAZ to disk='D:\\one\\pytds-backup'",
                "restore database ZAVAZ from disk='D:\\one\\pytds-backup'"]:
        cur.execute(sql)
        seen = 0
        while True:
            # cur.messages accumulates over the results of one execute
            msgs = list(cur.messages)
            for m in msgs[seen:]:
                print("msg", m[1])
            seen = len(msgs)
            if not cur.nextset():
                break
        for m in list(cur.messages)[seen:]:
            print("msg", m[1])
    try:
        cur.execute("selec 1")
    except pytds.ProgrammingError as e:
        print("error", e)
PY
check pytds "$work/pytds.out" "row master 1" "row ZAVAZ 5" "Incorrect syntax near 'selec'." "${common[@]}"

# The statement log saw all three clients.
check statement-log "$work/log.tsv" "	batch	ok	backup database ZAVAZ to disk='D:\\\\one\\\\tsql-backup'" \
  "	rpc:sp_prepexec	ok	backup database [ZAVAZ] to disk='D:\\\\it''s\\\\isql-backup'" "	login	error 18456	sa"

# The browser resolves 127.0.0.1\SQLEXPRESS when UDP 1434 is free here.
kill "$pid"; wait "$pid" 2>/dev/null; pid=
if start_server --browser-port 1434 --instance SQLEXPRESS; then
  echo "select name,dbid from sysdatabases" |
    timeout 60 isql -v -k "DRIVER=SQL Server;SERVER=127.0.0.1\\SQLEXPRESS;UID=sa;PWD=$pw;DATABASE=master" > "$work/browser.out" 2>&1
  check browser "$work/browser.out" "| ZAVAZ"
elif grep -q "cannot bind UDP .*:1434: Address already in use" "$work/server.out"; then
  skip browser "UDP 1434 is in use on this machine"
else
  echo "FAIL browser: the server did not start"; sed 's/^/    /' "$work/server.out" | head -20
  failed=$((failed + 1))
fi

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
