#!/bin/sh
# Writes a private ODBC setup into DIR: odbcinst.ini registering FreeTDS as
# the "SQL Server" driver, and freetds.conf with the program's client charset.
# Use it as: ODBCSYSINI=DIR FREETDSCONF=DIR/freetds.conf <client>
# No system-wide ODBC file is read or touched.
#
# FreeTDS's ODBC driver does not take "client charset" from freetds.conf for
# the strings of ANSI ODBC calls: it uses the codeset of the process locale
# (or ClientCharset= in the connection string). For GBK strings the script
# therefore also builds a zh_CN.GBK locale in DIR/locale when localedef is
# there; add LOCPATH=DIR/locale LC_ALL=zh_CN.GBK to a client's environment
# (the client must call setlocale(LC_ALL, ""), as Wine does) to use it.
#   usage: make-odbc-config.sh DIR [x86_64|i386]
set -eu
dir=${1:?usage: make-odbc-config.sh DIR [x86_64|i386]}
arch=${2:-x86_64}
case "$arch" in
  x86_64|i386) ;;
  *) echo "make-odbc-config.sh: arch must be x86_64 or i386" >&2; exit 2 ;;
esac
driver=/usr/lib/$arch-linux-gnu/odbc/libtdsodbc.so
mkdir -p "$dir"
cat > "$dir/odbcinst.ini" <<EOT
[SQL Server]
Description = FreeTDS as the SQL Server driver
Driver = $driver
Setup = $driver
UsageCount = 1
FileUsage = 1

[FreeTDS]
Description = FreeTDS
Driver = $driver
UsageCount = 1
EOT
# An empty odbc.ini keeps unixODBC from looking elsewhere for data sources.
: > "$dir/odbc.ini"
cat > "$dir/freetds.conf" <<EOT
[global]
	tds version = auto
	client charset = GBK
	text size = 64512
EOT
if command -v localedef > /dev/null 2>&1 && [ ! -d "$dir/locale/zh_CN.GBK" ]; then
  mkdir -p "$dir/locale"
  localedef -i zh_CN -f GBK "$dir/locale/zh_CN.GBK" > /dev/null 2>&1 || rm -rf "$dir/locale/zh_CN.GBK"
fi
exit 0
