#!/bin/bash
# Measures kanadamari, the SKK servers that Debian packages (yaskkserv, dbskkd-cdb, skksearch) and
# an ideal server that does no work (on one thread, and on as many threads as the servers have
# CPUs), in one run on this machine, with one query set of hits and misses from SKK-JISYO.L, at 1,
# 8 and 64 connections with one request in flight per connection (none of the peers answers two
# requests sent in one segment), each driven by a narrow and a wide client (its better run
# counts). Everything runs on loopback from a temporary folder, which is removed at the end;
# nothing is installed. A run whose client was busy on nearly all its threads is marked
# "client-limited": its figure says more about the client than the server.
#
# usage: bench/compare-peers.sh [--build DIR] [--duration S] [--warmup S] [--rounds N]
#                               [--loads "1 8 64"] [--servers "ideal kanadamari ..."]
#                               [--dict FILE] [--keep]
# Environment: SERVER_CPUS, CLIENT_CPUS (taskset lists); CLIENT_THREADS ("1 2 2", one per load)
# and WIDE_CLIENT_THREADS ("1 4 8"): the two client widths every server is measured with.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build-bench"
duration=3
warmup=0.5
loads="1 8 64"
servers="ideal ideal-n kanadamari yaskkserv-hairy yaskkserv-normal dbskkd-cdb skksearch"
dict=/usr/share/skk/SKK-JISYO.L
rounds=3
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --loads) loads=$2; shift 2 ;;
    --servers) servers=$2; shift 2 ;;
    --dict) dict=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) sed -n '2,15p' "$0" >&2; exit 64 ;;
  esac
done

skkbench="$build/bench/skkbench"
ideal="$build/bench/skk_ideal_server"
kanadamari="$build/app/kanadamari"
for tool in "$skkbench" "$ideal"; do
  if [ ! -x "$tool" ]; then
    echo "compare-peers: $tool is missing; build it with:" >&2
    echo "  cmake -S . -B build-bench -DKANADAMARI_GUI=OFF -DBUILD_TESTING=OFF" >&2
    echo "  cmake --build build-bench --target skkbench skk_ideal_server kanadamari" >&2
    exit 1
  fi
done
if [ ! -r "$dict" ]; then
  echo "compare-peers: $dict is missing (apt-get install skkdic)" >&2
  exit 1
fi

server_pin=()
client_pin=()
# Client and servers on separate CPUs, so that neither steals the other's time slices.
ncpu=$(nproc)
if [ "$ncpu" -ge 4 ]; then
  half=$((ncpu / 2))
  SERVER_CPUS=${SERVER_CPUS:-0-$((half - 1))}
  CLIENT_CPUS=${CLIENT_CPUS:-$half-$((ncpu - 1))}
fi
[ -n "${SERVER_CPUS:-}" ] && server_pin=(taskset -c "$SERVER_CPUS")
[ -n "${CLIENT_CPUS:-}" ] && client_pin=(taskset -c "$CLIENT_CPUS")
# Client threads per load. How many suit a server depends on the server: against one that answers
# on one CPU, every extra client thread is one more sleeping CPU that replies have to wake; one
# that answers on several CPUs at once (threads, or a process per connection) needs more of them
# to be driven to its limit. So every server is measured at each load with both counts, and its
# better run of the two counts.
client_cpu_count=$((ncpu - ${half:-0}))
mid=$((client_cpu_count < 4 ? client_cpu_count : 4))
wide=$((client_cpu_count < 8 ? client_cpu_count : 8))
read -r -a client_threads <<< "${CLIENT_THREADS:-1 2 2}"
read -r -a wide_client_threads <<< "${WIDE_CLIENT_THREADS:-1 $mid $wide}"
# The threads of the N-thread ideal server: one per CPU the servers may run on.
server_cpu_count=$(${server_pin[@]+"${server_pin[@]}"} nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-peers.XXXXXX")
started=()
stop_pid() {  # TERM, then KILL after five seconds; only processes this script started
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  local pid
  for pid in "${started[@]}"; do stop_pid "$pid"; done
  if [ "$keep" = 1 ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("", 0)); print(s.getsockname()[1])'
}

python3 "$here/make-queries.py" --dict "$dict" "$work/q" >&2
queries="$work/q/queries.txt"
expected="$work/q/expected.txt"
results="$work/results.txt"
: > "$results"

fetch_peers() {
  mkdir -p "$work/debs" "$work/root"
  if ! (cd "$work/debs" && apt-get -o APT::Sandbox::User=root download \
          yaskkserv dbskkd-cdb skksearch libcdb1 tinycdb > "$work/apt.log" 2>&1); then
    echo "compare-peers: apt-get download failed (see below); peers are skipped" >&2
    tail -3 "$work/apt.log" >&2
    return 1
  fi
  local deb
  for deb in "$work"/debs/*.deb; do dpkg -x "$deb" "$work/root"; done
}
peer_lib="$work/root/usr/lib/x86_64-linux-gnu"
have_peers=0
case " $servers " in
  *" yaskkserv"* | *" dbskkd-cdb "* | *" skksearch "*) fetch_peers && have_peers=1 ;;
esac

# The cdb that dbskkd-cdb and skksearch read, converted the way the Debian package does it.
make_cdb() {
  sh "$work/root/usr/share/dbskkd-cdb/skktocdbm.sh" < "$dict" |
    LD_LIBRARY_PATH=$peer_lib "$work/root/usr/bin/cdb" -c -t - "$1"
}

# dbskkd-cdb opens the one cdb path compiled into it. A copy of the program with that string
# replaced by a relative name (NUL-padded to the same length) reads the cdb from its working
# directory instead, so nothing outside the temporary folder is needed or written.
relocated_dbskkd() {
  local out=$1
  python3 - "$work/root/usr/sbin/dbskkd-cdb" "$out" <<'EOF'
import re, sys
data = open(sys.argv[1], "rb").read()
paths = set(re.findall(rb"/[\x21-\x7e]*\.cdb\x00", data))
if len(paths) != 1:
    sys.exit("dbskkd-cdb: expected one compiled-in cdb path, found %r" % sorted(paths))
old = paths.pop()
sys.stderr.write("dbskkd-cdb reads %s; the copy reads SKK-JISYO.cdb in its directory\n"
                 % old[:-1].decode())
open(sys.argv[2], "wb").write(data.replace(old, b"SKK-JISYO.cdb".ljust(len(old), b"\x00")))
EOF
  chmod +x "$out"
}

# start_NAME DIR PORT: starts the server in the background, sets server_pid, and sets
# server_children=1 when the server is the children of that process.
start_ideal() {
  ${server_pin[@]+"${server_pin[@]}"} "$ideal" "$2" --lifetime 3600 &
  server_pid=$!
}
start_ideal-n() {
  ${server_pin[@]+"${server_pin[@]}"} "$ideal" "$2" --threads "$server_cpu_count" --lifetime 3600 &
  server_pid=$!
}
start_kanadamari() {
  cp "$dict" "$1/SKK-JISYO.L"
  printf 'SKK-JISYO=%s\nSKK-PORT=%s\n' "$1/SKK-JISYO.L" "$2" > "$1/kanadamari.ini"
  ${server_pin[@]+"${server_pin[@]}"} "$kanadamari" --headless --settings "$1/kanadamari.ini" \
    2> "$1/stderr.log" &
  server_pid=$!
}
start_yaskkserv() {  # start_yaskkserv VARIANT DIR PORT
  LD_LIBRARY_PATH=$peer_lib "$work/root/usr/bin/yaskkserv_make_dictionary" \
    "$dict" "$2/SKK-JISYO.L.yaskkserv" > "$2/convert.log"
  env LD_LIBRARY_PATH="$peer_lib" "${server_pin[@]}" "$work/root/usr/sbin/yaskkserv_$1" \
    --no-daemonize -a 127.0.0.1 -p "$3" --max-connection=256 "$2/SKK-JISYO.L.yaskkserv" \
    2> "$2/stderr.log" &
  server_pid=$!
}
start_yaskkserv-hairy() { start_yaskkserv hairy "$@"; }
start_yaskkserv-normal() { start_yaskkserv normal "$@"; }
start_inetd() {  # start_inetd DIR PORT program args...: one process per connection
  local dir=$1 port=$2
  shift 2
  (cd "$dir" && exec "${server_pin[@]}" systemd-socket-activate --inetd -a \
     -l "127.0.0.1:$port" -E "LD_LIBRARY_PATH=$peer_lib" "$@" 2> "$dir/stderr.log") &
  server_pid=$!
  server_children=1
}
start_dbskkd-cdb() {
  make_cdb "$1/SKK-JISYO.cdb"
  relocated_dbskkd "$1/dbskkd-cdb"
  start_inetd "$1" "$2" ./dbskkd-cdb
}
start_skksearch() {
  make_cdb "$1/SKK-JISYO.cdb"
  start_inetd "$1" "$2" "$work/root/usr/sbin/skksearch" "cdb:$1/SKK-JISYO.cdb"
}

declare -A port_of pid_of children_of first_of
# Starts one server and waits for its first answer; the time counts from before any dictionary
# conversion the server needs.
start_server() {
  local name=$1 dir="$work/$1" port t0 first
  mkdir -p "$dir"
  port=$(free_port)
  server_children=0
  t0=$(date +%s%N)
  "start_$name" "$dir" "$port"
  started+=("$server_pid")
  if ! first=$("${client_pin[@]}" "$skkbench" --probe --port "$port" --queries "$queries" \
                 --newline --since-ns "$t0" --probe-timeout-ms 60000 --kv); then
    echo "compare-peers: $name did not answer; its log:" >&2
    tail -5 "$dir/stderr.log" >&2 || true
    return 1
  fi
  port_of[$name]=$port
  pid_of[$name]=$server_pid
  children_of[$name]=$server_children
  first_of[$name]=$first
  echo "$name: $first" >&2
}

# One closed-loop run of one server at one load; appends a result line.
run_load() {
  local name=$1 c=$2 t=$3 round=$4 line
  local args=(--port "${port_of[$name]}" --queries "$queries" --newline --connections "$c"
              --threads "$t" --duration "$duration" --warmup "$warmup"
              --server-pid "${pid_of[$name]}" --kv)
  [ "${children_of[$name]}" = 1 ] && args+=(--server-is-children)
  case "$name" in
    ideal | ideal-n) ;;  # it answers "4" to everything
    kanadamari) args+=(--expect "$expected") ;;
    *) args+=(--expect "$expected" --loose-miss) ;;  # peers echo the reading in a miss reply
  esac
  if ! line=$("${client_pin[@]}" "$skkbench" "${args[@]}"); then
    echo "compare-peers: $name at $c connections failed" >&2
    return 1
  fi
  echo "server=$name round=$round ${first_of[$name]} $line" | tee -a "$results" >&2
}

echo "servers on CPUs ${SERVER_CPUS:-any}, client on CPUs ${CLIENT_CPUS:-any}," \
     "client threads ${client_threads[*]} and ${wide_client_threads[*]} (the N-thread ideal has" \
     "$server_cpu_count) for loads $loads; $duration s per load after $warmup s of warm-up," \
     "$rounds rounds" >&2
running=()
for name in $servers; do
  case "$name" in
    kanadamari)
      if [ ! -x "$kanadamari" ]; then
        echo "compare-peers: $kanadamari is missing; skipped" >&2
        continue
      fi ;;
    ideal | ideal-n) ;;
    *) [ "$have_peers" = 1 ] || continue ;;
  esac
  start_server "$name" && running+=("$name")
done
# Rounds interleave the servers, so that a change in the machine's other load touches all of
# them alike; the summary takes each server's median round.
for round in $(seq "$rounds"); do
  i=0
  for c in $loads; do
    for name in "${running[@]}"; do
      narrow=${client_threads[$i]:-${client_threads[-1]}}
      for t in $(printf '%s\n' "$narrow" "${wide_client_threads[$i]:-${wide_client_threads[-1]}}" |
                 sort -nu); do
        run_load "$name" "$c" "$t" "$round" || true
      done
    done
    i=$((i + 1))
  done
done

python3 - "$results" <<'EOF'
import statistics
import sys

runs = {}
order = []
for line in open(sys.argv[1]):
    kv = dict(item.split("=", 1) for item in line.split())
    name = kv["server"]
    if name not in runs:
        runs[name] = {}
        order.append(name)
    # Of one round's runs at one load, the one with the better client width.
    rounds = runs[name].setdefault(int(kv["connections"]), {})
    best = rounds.get(kv["round"])
    if best is None or float(kv["rps"]) > float(best["rps"]):
        rounds[kv["round"]] = kv
if not runs:
    sys.exit("no results")
loads = sorted({c for r in runs.values() for c in r})

def f(kv, key):
    return float(kv[key])

# The client was busy on nearly all its threads: it, not the server, may have set the rate.
def client_limited(kv):
    return f(kv, "client_busy") >= 0.9 * int(kv["threads"])

def median_run(kvs):
    kvs = sorted(kvs, key=lambda kv: f(kv, "rps"))
    return kvs[(len(kvs) - 1) // 2]

runs = {name: {c: list(by_round.values()) for c, by_round in r.items()}
        for name, r in runs.items()}
rows = {name: {c: median_run(kvs) for c, kvs in r.items()} for name, r in runs.items()}
peers = [n for n in order if n not in ("ideal", "ideal-n", "kanadamari")]

print("Median of the rounds by requests/s; the spread is the lowest and highest requests/s; each")
print("round counts the better of the two client widths, whose threads are given after the CPU.")
print()
print("| server | first answer ms | RSS KiB (PSS) | " + " | ".join(
    f"{c} conn: req/s (spread), p50 us, p99 us, CPU us/reply" for c in loads) + " |")
print("|---" * (3 + len(loads)) + "|")
for name in order:
    cells = []
    for c in loads:
        kv = rows[name].get(c)
        if kv is None:
            cells.append("-")
            continue
        spread = [f(x, "rps") for x in runs[name][c]]
        bad = sum(int(x["mismatches"]) for x in runs[name][c])
        cells.append(f"{f(kv,'rps'):.0f} ({min(spread)/1000:.0f}k-{max(spread)/1000:.0f}k), "
                     f"{f(kv,'p50_us'):.1f}, {f(kv,'p99_us'):.1f}, {f(kv,'server_cpu_us'):.2f}, "
                     f"t{kv['threads']}"
                     + (f", {bad} mismatches" if bad else "")
                     + (", client-limited" if client_limited(kv) else ""))
    last = rows[name][max(rows[name])]
    print(f"| {name} | {f(last,'first_answer_ms'):.1f} | "
          f"{last['server_rss_kib']} ({last['server_pss_kib']}) | " + " | ".join(cells) + " |")

k = rows.get("kanadamari")
if k is None:
    sys.exit(0)
print()
print("kanadamari's ratio to each (req/s above 1 is faster; latency, CPU per reply, memory and "
      "start-up below 1 are better)")
print()
print("| against | RSS | first answer | " +
      " | ".join(f"{c} conn: req/s, p50, p99, CPU" for c in loads) + " |")
print("|---" * (3 + len(loads)) + "|")
for name in order:
    if name == "kanadamari":
        continue
    r = rows[name]
    cells = []
    for c in loads:
        if c not in r or c not in k:
            cells.append("-")
            continue
        ratio = lambda key: f(k[c], key) / f(r[c], key) if f(r[c], key) else float("inf")
        cells.append(f"{ratio('rps'):.2f}, {ratio('p50_us'):.2f}, {ratio('p99_us'):.2f}, "
                     f"{ratio('server_cpu_us'):.2f}")
    ka, pa = k[max(k)], r[max(r)]
    rss = f(ka, "server_rss_kib") / f(pa, "server_rss_kib")
    start = f(ka, "first_answer_ms") / f(pa, "first_answer_ms")
    print(f"| {name} | {rss:.2f} | {start:.2f} | " + " | ".join(cells) + " |")

print()
def verdict(ok, text, detail):
    print(f"- {'met' if ok else 'MISSED'}: {text} ({detail})")
def rps(name, c):
    return f(rows[name][c], "rps")
for name in peers:
    busy = [c for c in loads if c >= 8 and c in rows[name] and c in k]
    ratios = [rps("kanadamari", c) / rps(name, c) for c in busy]
    verdict(all(x > 1 for x in ratios), f"ahead of {name} at " + " and ".join(map(str, busy)) +
            " connections", "req/s ratios " + ", ".join(f"{x:.2f}" for x in ratios))
if 1 in k and peers:
    best = max(rps(n, 1) for n in peers if 1 in rows[n])
    verdict(rps("kanadamari", 1) >= 0.95 * best, "within 5% of the best peer at one connection",
            f"{rps('kanadamari', 1):.0f} against {best:.0f} req/s")
if "ideal-n" in rows:
    busy = [c for c in loads if c >= 8 and c in rows["ideal-n"] and c in k]
    ratios = [rps("kanadamari", c) / rps("ideal-n", c) for c in busy]
    verdict(all(x >= 0.8 for x in ratios), "at least 0.8x the N-thread ideal server at " +
            " and ".join(map(str, busy)) + " connections",
            "req/s ratios " + ", ".join(f"{x:.2f}" for x in ratios))
if peers:
    parts, ok = [], True
    for c in loads:
        best = min(f(rows[n][c], "server_cpu_us") for n in peers if c in rows[n])
        ok &= f(k[c], "server_cpu_us") <= best
        parts.append(f"{c} conn {f(k[c], 'server_cpu_us'):.2f} against {best:.2f} us")
    verdict(ok, "server CPU per reply at or below the best peer's at every load", "; ".join(parts))
for name in [n for n in peers if n.startswith("yaskkserv")]:
    verdict(f(k[max(k)], "server_rss_kib") < f(rows[name][max(rows[name])], "server_rss_kib"),
            f"less resident memory than {name}",
            f"{k[max(k)]['server_rss_kib']} against {rows[name][max(rows[name])]['server_rss_kib']} KiB")
# On a machine whose speed drifts, servers measured seconds apart in one round meet much the same
# machine, while medians taken over each server's own rounds may come from different spells. So
# kanadamari is also set against each peer round by round, and the ratios summarised. (Against
# the best of several peers in each round, noise alone would favour the peers.)
def paired(name, c, key):
    theirs = {x["round"]: x for x in runs[name].get(c, [])}
    return [f(x, key) / f(theirs[x["round"]], key) for x in runs["kanadamari"].get(c, [])
            if x["round"] in theirs and f(theirs[x["round"]], key)]
if peers:
    print()
    print("kanadamari against each peer in the same round: median (lowest-highest) of the ratios "
          "over the rounds")
    print()
    print("| against | " + " | ".join(f"{c} conn: req/s, CPU" for c in loads) + " |")
    print("|---" * (1 + len(loads)) + "|")
    cell = lambda xs: f"{statistics.median(xs):.2f} ({min(xs):.2f}-{max(xs):.2f})"
    for name in peers:
        cells = []
        for c in loads:
            rps_ratios, cpu_ratios = paired(name, c, "rps"), paired(name, c, "server_cpu_us")
            cells.append(f"{cell(rps_ratios)}, {cell(cpu_ratios)}" if rps_ratios else "-")
        print(f"| {name} | " + " | ".join(cells) + " |")
limited = sorted({(n, c) for n in order for c in rows[n] if client_limited(rows[n][c])})
if limited:
    print()
    print("The client was the limit (busy on nearly all its threads) for: " +
          ", ".join(f"{n} at {c}" for n, c in limited) +
          "; raise CLIENT_THREADS or WIDE_CLIENT_THREADS, or give the client more CPUs.")
EOF
