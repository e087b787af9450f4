# cluster.sh -- a throwaway PostgreSQL cluster with the kestrava extension
# installed, for the tests (postgres/test/run-tests.sh) and the benchmark
# (bench/postgres_bench.sh).  Sourced, not run:
#
#   . postgres/test/cluster.sh
#   cluster_start BUILD_DIR EXTENSION_BUILD_DIR   # sets PGHOST, PGPORT, PGUSER
#   cluster_start "" ""                            # the extension as installed
#   ... psql ...
#   cluster_stop [STATUS]                          # also from the EXIT trap it sets
#
# Nothing outside one temporary folder is written, and nothing needs root:
# - the extension is built and `make install`ed into a staged copy of the
#   server's tree (DESTDIR); the rest of that tree is symbolic links to the
#   system's files, and the server binary is copied into it, because the
#   server finds its share and library folders relative to its own
#   executable (PostgreSQL 15 has no setting for where extensions live);
#   with no build folders given, the server runs from the system's tree and
#   finds the extension installed there (the Debian package's test);
# - initdb and the server run as an unprivileged user (the server refuses
#   root): the caller when not root, else "nobody";
# - the server listens on a Unix socket in the temporary folder only, on a
#   free port number, and carries a cluster name unique to this run, which
#   every one of its processes shows.
# cluster_stop stops it, removes the folder and checks that no process of
# the cluster is left.  CLUSTER_KEEP=1 keeps the folder (for a look at the
# server log).

PG_CONFIG=${PG_CONFIG:-$(command -v pg_config || echo /usr/lib/postgresql/15/bin/pg_config)}
cluster_tmp=""
cluster_name=""
cluster_pid=""

# Runs a command as the cluster's owner.
as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env -- env PATH="$PATH" "$@"
  else
    "$@"
  fi
}

# Links every entry of $1 that $2 lacks into $2; folders both have are merged.
_cluster_mirror() {
  local from=$1 to=$2 entry name
  mkdir -p "$to"
  for entry in "$from"/*; do
    [ -e "$entry" ] || continue
    name=$(basename "$entry")
    if [ -d "$to/$name" ] && [ ! -L "$to/$name" ] && [ -d "$entry" ]; then
      _cluster_mirror "$entry" "$to/$name"
    elif [ ! -e "$to/$name" ]; then
      ln -s "$entry" "$to/$name"
    fi
  done
}

_cluster_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# cluster_start BUILD_DIR EXTENSION_BUILD_DIR [SETTING...]
#   BUILD_DIR: the CMake build whose libKestrava.a the extension links;
#   EXTENSION_BUILD_DIR: where PGXS builds it (out of the source tree); both
#   empty: the extension installed in the server's folders;
#   SETTING: extra postgresql.conf lines.
cluster_start() {
  local build=$1 ext_build=$2
  shift 2
  local top bindir sharedir pkglibdir root port setting
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  bindir=$("$PG_CONFIG" --bindir)
  sharedir=$("$PG_CONFIG" --sharedir)
  pkglibdir=$("$PG_CONFIG" --pkglibdir)

  cluster_tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrava-pg.XXXXXX")
  chmod 755 "$cluster_tmp"  # the server's user reads the staged tree
  trap 'cluster_stop $?' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  root=$cluster_tmp/root

  local server=$bindir/postgres
  if [ -n "$ext_build" ]; then
    # PGXS's out-of-tree build finds objects of an in-tree one through its
    # VPATH and takes them for its own (then misses their kestrava.bc).
    if [ -e "$top/postgres/kestrava.o" ] || [ -e "$top/postgres/kestrava.so" ]; then
      echo "cluster: postgres/ holds an in-tree build of the extension, which the test's own build would" \
        "take for its own: remove it first (make -C postgres clean)" >&2
      return 1
    fi
    mkdir -p "$ext_build"
    make -s -C "$ext_build" -f "$top/postgres/Makefile" PG_CONFIG="$PG_CONFIG" KESTRAVA_BUILD="$build" \
      KESTRAVA_WERROR=1 all install DESTDIR="$root" >"$cluster_tmp/make.log" 2>&1 ||
      { cat "$cluster_tmp/make.log" >&2; echo "cluster: building the extension failed" >&2; return 1; }
    _cluster_mirror "$sharedir" "$root$sharedir"
    _cluster_mirror "$pkglibdir" "$root$pkglibdir"
    mkdir -p "$root$bindir"
    server=$root$bindir/postgres
    cp "$bindir/postgres" "$server"
  fi

  mkdir -p "$cluster_tmp/data" "$cluster_tmp/sock"
  [ "$(id -u)" -ne 0 ] || chown nobody:nogroup "$cluster_tmp/data" "$cluster_tmp/sock"
  as_server test -x "$cluster_tmp/data" ||
    { echo "cluster: the server's user cannot reach $cluster_tmp (set TMPDIR to a folder it can)" >&2; return 1; }
  as_server "$bindir/initdb" -D "$cluster_tmp/data" -U postgres --auth=trust -E UTF8 --locale=C \
    --no-sync >"$cluster_tmp/initdb.log" 2>&1 ||
    { cat "$cluster_tmp/initdb.log" >&2; echo "cluster: initdb failed" >&2; return 1; }

  port=$(_cluster_free_port)
  cluster_name=kestrava-test-$$-$port
  {
    echo "listen_addresses = ''"
    echo "unix_socket_directories = '$cluster_tmp/sock'"
    echo "port = $port"
    echo "cluster_name = '$cluster_name'"
    echo "fsync = off"
    echo "max_worker_processes = 8"
    echo "max_parallel_workers = 8"
    # Every line the server logs starts with this prefix: a line without it
    # was written by something else (the tests look for such lines).
    echo "log_line_prefix = '%m [%p] '"
    for setting in "$@"; do echo "$setting"; done
  } >>"$cluster_tmp/data/postgresql.conf"
  touch "$cluster_tmp/server.log"
  [ "$(id -u)" -ne 0 ] || chown nobody:nogroup "$cluster_tmp/server.log"
  as_server "$bindir/pg_ctl" -D "$cluster_tmp/data" -p "$server" -l "$cluster_tmp/server.log" \
    -w -t 60 start >/dev/null ||
    { cat "$cluster_tmp/server.log" >&2; echo "cluster: the server did not start" >&2; return 1; }
  cluster_pid=$(head -n1 "$cluster_tmp/data/postmaster.pid")
  export PGHOST=$cluster_tmp/sock PGPORT=$port PGUSER=postgres PGDATABASE=postgres
  export PATH="$bindir:$PATH"
}

# Lines of the server log that the server did not write (no log prefix).
cluster_foreign_log_lines() {
  grep -Ev '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]+ [A-Z]+ \[[0-9]+\] ' "$cluster_tmp/server.log" || true
}

# cluster_stop [STATUS]: returns STATUS (default 0), or 1 when a process of
# the cluster was left running.
cluster_stop() {
  local status=${1:-0} bindir left
  trap - EXIT INT TERM
  [ -n "$cluster_tmp" ] || return "$status"
  bindir=$("$PG_CONFIG" --bindir)
  if [ -f "$cluster_tmp/data/postmaster.pid" ]; then
    as_server "$bindir/pg_ctl" -D "$cluster_tmp/data" -m fast -w -t 60 stop >/dev/null 2>&1 ||
      as_server "$bindir/pg_ctl" -D "$cluster_tmp/data" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
  fi
  if [ -n "$cluster_name" ]; then
    left=$(pgrep -f -- "$cluster_name" || true)
    # The postmaster, unless gone or a zombie nobody reaped (a container's
    # first process may not reap): its command line has no cluster name.
    if [ -n "$cluster_pid" ] && ps -o stat= -p "$cluster_pid" 2>/dev/null | grep -qv '^Z'; then
      left="$left $cluster_pid"
    fi
    if [ -n "${left// /}" ]; then
      echo "cluster: processes left running after stop: $left" >&2
      # shellcheck disable=SC2086
      kill -KILL $left 2>/dev/null || true
      [ "$status" -ne 0 ] || status=1
    fi
  fi
  if [ "${CLUSTER_KEEP:-0}" = 1 ]; then
    echo "cluster: kept $cluster_tmp" >&2
  else
    rm -rf "$cluster_tmp"
  fi
  cluster_tmp=""
  return "$status"
}
