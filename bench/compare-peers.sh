#!/bin/bash
# Measures kanadamari, the SKK servers that Debian packages (yaskkserv, dbskkd-cdb, skksearch) and
# an ideal server that does no work (on one thread, and on as many threads as the servers have
# CPUs), in one run on this machine, with one query set of hits and misses from SKK-JISYO.L, at 1,
# 8 and 64 connections with one request in flight per connection (none of the peers answers two
# requests sent in one segment), each driven by clients of several widths (its best run counts),
# and someone typing beside a flood: one paced connection's round trips while 64 others are busy,
# and alone. Everything runs on loopback from a temporary folder, which is removed at the end;
# nothing is installed. A run whose client was busy on nearly all its threads is marked
# "client-limited": its figure says more about the client than the server.
#
# usage: bench/compare-peers.sh [--build DIR] [--duration S] [--warmup S] [--rounds N]
#                               [--loads "1 8 64"] [--servers "ideal kanadamari ..."]
#                               [--dict FILE] [--typing-duration S] [--no-typing] [--keep]
# Environment: SERVER_CPUS, CLIENT_CPUS (taskset lists); CLIENT_WIDTHS ("2 4 8"): the client
# threads every server is measured with at each load (at most one per connection and per client
# CPU); TYPING_PACE_MS (5): the typing connection's pause between a reply and its next request;
# FLOOD_PACE_MS (none): the same pause for each of the flood's connections, so that every server
# serves the flood at the same rate.
# The typing runs last --typing-duration seconds (the load duration unless given): at a request
# every few ms, a p99 over 2 s rests on its four slowest round trips.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build-bench"
duration=3
warmup=0.5
loads="1 8 64"
servers="ideal ideal-n kanadamari yaskkserv-hairy yaskkserv-normal dbskkd-cdb skksearch"
dict=/usr/share/skk/SKK-JISYO.L
rounds=3
typing=1
typing_duration=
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
    --no-typing) typing=0; shift ;;
    --keep) keep=1; shift ;;
    --typing-duration) typing_duration=$2; shift 2 ;;
    *) sed -n '2,19p' "$0" >&2; exit 64 ;;
  esac
done

typing_duration=${typing_duration:-$duration}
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
# to be driven to its limit. So every server is measured at each load with every width, and its
# best run counts: no server is judged at a width that suits another.
client_cpu_list=$(${client_pin[@]+"${client_pin[@]}"} python3 -c \
  'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0)))))')
client_cpu_count=$(echo "$client_cpu_list" | tr ',' '\n' | wc -l)
read -r -a client_widths <<< "${CLIENT_WIDTHS:-2 4 8}"
widths_for() {  # widths_for CONNECTIONS [CPUS]: the distinct widths a load is run with
  local c=$1 cpus=${2:-$client_cpu_count} t
  for t in "${client_widths[@]}"; do
    t=$((t < c ? t : c))
    echo $((t < cpus ? t : cpus))
  done | sort -nu
}
# The typing client has the first client CPU to itself, and the flood beside it the others, so
# that its round trips wait for the server rather than for the flood's client threads.
typing_pace_ms=${TYPING_PACE_MS:-5}
typing_cpu=${client_cpu_list%%,*}
flood_cpus=${client_cpu_list#*,}
[ "$client_cpu_count" -lt 2 ] && flood_cpus=$client_cpu_list
flood_width=$(widths_for 64 "$(echo "$flood_cpus" | tr ',' '\n' | wc -l)" | tail -1)
# The threads of the N-thread ideal server: one per CPU the servers may run on.
server_cpu_count=$(${server_pin[@]+"${server_pin[@]}"} nproc)
server_cpu_list=$(${server_pin[@]+"${server_pin[@]}"} python3 -c \
  'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0)))))')

# On a virtual machine the host may run something else on a CPU while the guest has work for it;
# the guest counts that time as "steal". A typing run's tail can be the host's, not the server's,
# so each typing run reports the share of its time stolen from the server CPUs and from the
# typing CPU. steal_pct CPUS BEFORE AFTER: that share in per cent, from two copies of /proc/stat.
steal_pct() {
  awk -v cpus="$1" 'BEGIN { n = split(cpus, l, ","); for (i = 1; i <= n; i++) want["cpu" l[i]] = 1 }
    FNR == NR { if ($1 in want) { for (i = 2; i <= 9; i++) t0[$1] += $i; s0[$1] = $9 }; next }
    $1 in want { for (i = 2; i <= 9; i++) t += $i; t -= t0[$1]; s += $9 - s0[$1] }
    END { printf "%.1f", (t > 0 ? 100 * s / t : 0) }' "$2" "$3"
}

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

# The client's arguments for one server: its port, the queries and what its replies must be.
client_args() {
  local name=$1
  load_args=(--port "${port_of[$name]}" --queries "$queries" --newline --kv)
  case "$name" in
    ideal | ideal-n) ;;  # it answers "4" to everything
    kanadamari) load_args+=(--expect "$expected") ;;
    *) load_args+=(--expect "$expected" --loose-miss) ;;  # peers echo the reading in a miss reply
  esac
}

# One closed-loop run of one server at one load; appends a result line.
run_load() {
  local name=$1 c=$2 t=$3 round=$4 line
  client_args "$name"
  local args=("${load_args[@]}" --connections "$c" --threads "$t" --duration "$duration"
              --warmup "$warmup" --server-pid "${pid_of[$name]}")
  [ "${children_of[$name]}" = 1 ] && args+=(--server-is-children)
  if ! line=$("${client_pin[@]}" "$skkbench" "${args[@]}"); then
    echo "compare-peers: $name at $c connections failed" >&2
    return 1
  fi
  echo "server=$name round=$round ${first_of[$name]} $line" | tee -a "$results" >&2
}

# The steal since stat.before, as the result line's fields.
typing_steal() {
  grep '^cpu[0-9]' /proc/stat > "$work/stat.after"
  echo "steal_server_pct=$(steal_pct "$server_cpu_list" "$work/stat.before" "$work/stat.after")" \
       "steal_typing_pct=$(steal_pct "$typing_cpu" "$work/stat.before" "$work/stat.after")"
}

# Someone typing: one paced connection on its own CPU, alone and then beside a flood of 64 busy
# connections that starts before it and ends after it; appends a result line for each.
run_typing() {
  local name=$1 round=$2 line flood flood_s flood_pid
  client_args "$name"
  local typing=(taskset -c "$typing_cpu" "$skkbench" "${load_args[@]}" --connections 1
                --pace-ms "$typing_pace_ms" --duration "$typing_duration" --warmup "$warmup")
  grep '^cpu[0-9]' /proc/stat > "$work/stat.before"
  if ! line=$("${typing[@]}"); then
    echo "compare-peers: $name typing alone failed" >&2
    return 1
  fi
  echo "server=$name round=$round kind=typing flood=0 $line $(typing_steal)" | tee -a "$results" >&2
  flood="$work/flood.txt"
  flood_s=$(awk -v d="$typing_duration" -v w="$warmup" 'BEGIN { print d + 2 * w }')
  taskset -c "$flood_cpus" "$skkbench" "${load_args[@]}" --connections 64 \
    --threads "$flood_width" --duration "$flood_s" --warmup "$warmup" \
    ${FLOOD_PACE_MS:+--pace-ms "$FLOOD_PACE_MS"} > "$flood" &
  flood_pid=$!
  started+=("$flood_pid")
  sleep "$warmup"
  grep '^cpu[0-9]' /proc/stat > "$work/stat.before"
  if ! line=$("${typing[@]}"); then
    echo "compare-peers: $name typing beside the flood failed" >&2
    wait "$flood_pid" || true
    return 1
  fi
  local steal
  steal=$(typing_steal)
  wait "$flood_pid" || true
  line="$line flood_rps=$(grep -o 'rps=[0-9]*' "$flood" | cut -d= -f2) $steal"
  echo "server=$name round=$round kind=typing flood=64 $line" | tee -a "$results" >&2
}

echo "servers on CPUs ${SERVER_CPUS:-any}, client on CPUs ${CLIENT_CPUS:-any}," \
     "client widths ${client_widths[*]} (the N-thread ideal has $server_cpu_count threads) for" \
     "loads $loads; $duration s per load after $warmup s of warm-up, $rounds rounds; typing" \
     "every $typing_pace_ms ms for $typing_duration s on CPU $typing_cpu beside $flood_width flood" \
     "threads" >&2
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
  for c in $loads; do
    for name in "${running[@]}"; do
      for t in $(widths_for "$c"); do
        run_load "$name" "$c" "$t" "$round" || true
      done
    done
  done
  if [ "$typing" = 1 ]; then
    for name in "${running[@]}"; do run_typing "$name" "$round" || true; done
  fi
done

python3 - "$results" <<'EOF'
import statistics
import sys

runs = {}    # server -> connections -> round -> client threads -> result
typing = {}  # server -> flood connections -> [result of each round]
order = []
for line in open(sys.argv[1]):
    kv = dict(item.split("=", 1) for item in line.split())
    name = kv["server"]
    if name not in order:
        order.append(name)
    if kv.get("kind") == "typing":
        typing.setdefault(name, {}).setdefault(int(kv["flood"]), []).append(kv)
        continue
    by_round = runs.setdefault(name, {}).setdefault(int(kv["connections"]), {})
    by_round.setdefault(kv["round"], {})[int(kv["threads"])] = kv
order = [n for n in order if n in runs]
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

# Of one round's runs at one load, the one at the best client width.
best = {name: {c: {rd: max(widths.values(), key=lambda kv: f(kv, "rps"))
                   for rd, widths in by_round.items()}
               for c, by_round in r.items()}
        for name, r in runs.items()}
rows = {name: {c: median_run(list(b.values())) for c, b in r.items()} for name, r in best.items()}
peers = [n for n in order if n not in ("ideal", "ideal-n", "kanadamari")]

print("Median of the rounds by requests/s; the spread is the lowest and highest requests/s; each")
print("round counts the best of the client widths, whose threads are given after the CPU.")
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
        spread = [f(x, "rps") for x in best[name][c].values()]
        bad = sum(int(x["mismatches"]) for w in runs[name][c].values() for x in w.values())
        cells.append(f"{f(kv,'rps'):.0f} ({min(spread)/1000:.0f}k-{max(spread)/1000:.0f}k), "
                     f"{f(kv,'p50_us'):.1f}, {f(kv,'p99_us'):.1f}, {f(kv,'server_cpu_us'):.2f}, "
                     f"t{kv['threads']}"
                     + (f", {bad} mismatches" if bad else "")
                     + (", client-limited" if client_limited(kv) else ""))
    last = rows[name][max(rows[name])]
    print(f"| {name} | {f(last,'first_answer_ms'):.1f} | "
          f"{last['server_rss_kib']} ({last['server_pss_kib']}) | " + " | ".join(cells) + " |")

# Every width, median over the rounds, so that a rule suited to one width shows at the others.
widths = sorted({t for r in runs.values() for b in r.values() for w in b.values() for t in w})
def at_width(name, c, t):
    kvs = [w[t] for w in runs[name].get(c, {}).values() if t in w]
    return median_run(kvs) if kvs else None
print()
print("Requests/s at each client width (median of the rounds)")
print()
print("| server | " + " | ".join(f"{c} conn t{t}" for c in loads for t in widths
                               if any(at_width(n, c, t) for n in order)) + " |")
columns = [(c, t) for c in loads for t in widths if any(at_width(n, c, t) for n in order)]
print("|---" * (1 + len(columns)) + "|")
for name in order:
    cells = [at_width(name, c, t) for c, t in columns]
    print(f"| {name} | " + " | ".join(f"{f(kv,'rps'):.0f}" if kv else "-" for kv in cells) + " |")

def typing_p99(name, flood):
    kvs = typing.get(name, {}).get(flood, [])
    return statistics.median(f(kv, "p99_us") for kv in kvs) if kvs else None
# The lowest p99 beside the flood of the peers, the figure kanadamari's is held against.
typing_peers = [(typing_p99(n, 64), n) for n in peers if typing_p99(n, 64) is not None]
best_typing = min(typing_peers) if typing_peers else None
if typing:
    print()
    print("Someone typing: one connection asking every few ms, alone and beside 64 busy ones;")
    print("median of the rounds. The ratios are of p99 beside the flood: to the server's own p99")
    print("alone, and to the lowest of the peers'" +
          (f" ({best_typing[1]})" if best_typing else "") + ".")
    print()
    print("The steal columns are the share of the run's time that the host took from the")
    print("server CPUs and from the typing CPU (0 on a machine that is not virtual).")
    print()
    print("| server | alone p50 us | alone p99 us | beside the flood p50 us | p99 us | "
          "p99 / own alone | p99 / best peer's | flood req/s | steal % alone, server / typing | "
          "steal % beside, server / typing |")
    print("|---" * 10 + "|")
    for name in order:
        if name not in typing:
            continue
        med = lambda flood, key: statistics.median(f(kv, key) for kv in typing[name][flood]) \
            if typing[name].get(flood) else float("nan")
        to_best = med(64, "p99_us") / best_typing[0] if best_typing else float("nan")
        print(f"| {name} | {med(0, 'p50_us'):.1f} | {med(0, 'p99_us'):.1f} | "
              f"{med(64, 'p50_us'):.1f} | {med(64, 'p99_us'):.1f} | "
              f"{med(64, 'p99_us') / med(0, 'p99_us'):.2f} | {to_best:.2f} | "
              f"{med(64, 'flood_rps'):.0f} | "
              f"{med(0, 'steal_server_pct'):.1f} / {med(0, 'steal_typing_pct'):.1f} | "
              f"{med(64, 'steal_server_pct'):.1f} / {med(64, 'steal_typing_pct'):.1f} |")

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
busy_loads = [c for c in loads if c >= 8 and c in k and all(c in rows[n] for n in peers)]
if peers and busy_loads:
    ratios = [rps("kanadamari", c) / max(rps(n, c) for n in peers) for c in busy_loads]
    verdict(all(x > 1 for x in ratios), "ahead of every peer at " +
            " and ".join(map(str, busy_loads)) + " connections",
            "req/s ratios to the best peer at each " + ", ".join(f"{x:.2f}" for x in ratios))
for name in peers:
    busy = [c for c in loads if c >= 8 and c in rows[name] and c in k]
    ratios = [rps("kanadamari", c) / rps(name, c) for c in busy]
    verdict(all(x > 1 for x in ratios), f"ahead of {name} at " + " and ".join(map(str, busy)) +
            " connections", "req/s ratios " + ", ".join(f"{x:.2f}" for x in ratios))
one_peers = [n for n in peers if 1 in rows[n]]
if 1 in k and one_peers:
    top = max(one_peers, key=lambda n: rps(n, 1))
    verdict(rps("kanadamari", 1) >= 0.95 * rps(top, 1),
            "at least 0.95x the best peer at one connection",
            f"{rps('kanadamari', 1):.0f} against {top}'s {rps(top, 1):.0f} req/s: "
            f"{rps('kanadamari', 1) / rps(top, 1):.2f}x")
    cpu = f(k[1], "server_cpu_us") / f(rows[top][1], "server_cpu_us")
    verdict(cpu <= 1.15, "CPU per reply at one connection at most 1.15x that peer's",
            f"{f(k[1], 'server_cpu_us'):.2f} against {f(rows[top][1], 'server_cpu_us'):.2f} us")
busy = [c for c in loads if c >= 8 and c in rows.get("ideal-n", {}) and c in k]
if busy:
    ratios = [rps("kanadamari", c) / rps("ideal-n", c) for c in busy]
    verdict(all(x >= 0.8 for x in ratios), "at least 0.8x the N-thread ideal server at " +
            " and ".join(map(str, busy)) + " connections",
            "req/s ratios " + ", ".join(f"{x:.2f}" for x in ratios))
# CPU per reply depends on the client width (more client threads, more wake-ups for each reply),
# so at 8 and 64 connections it is compared at kanadamari's best width.
for c in [c for c in loads if c >= 8 and c in k]:
    t = int(k[c]["threads"])
    parts = []
    for name in peers:
        kv = at_width(name, c, t)
        if kv is not None:
            parts.append(f"{name} {f(k[c], 'server_cpu_us') / f(kv, 'server_cpu_us'):.2f}")
    if parts:
        print(f"- CPU per reply at {c} connections against each peer at t{t}: " + ", ".join(parts))
# A typing p99 of milliseconds may be the host's: say so beside the verdict when the host took
# more than a little of the run's time (on CPUs the run had work for).
def host_note(name):
    kvs = typing.get(name, {}).get(64, [])
    if not kvs or "steal_server_pct" not in kvs[0]:
        return ""
    server = statistics.median(f(kv, "steal_server_pct") for kv in kvs)
    mine = statistics.median(f(kv, "steal_typing_pct") for kv in kvs)
    if max(server, mine) < 1:
        return ""
    return f"; host-limited: it took {server:.1f}% of the server CPUs and {mine:.1f}% of the typing one"
if typing_p99("kanadamari", 64) is not None:
    mine, alone = typing_p99("kanadamari", 64), typing_p99("kanadamari", 0)
    if best_typing:
        top, name = best_typing
        verdict(mine <= 0.8 * top, "typing beside the flood: p99 at most 0.8x the best peer's",
                f"{mine:.0f} against {name}'s {top:.0f} us: {mine / top:.2f}x" +
                host_note("kanadamari"))
    if alone:
        verdict(mine <= 4 * alone, "typing beside the flood: p99 at most 4x its own alone",
                f"{mine:.0f} against {alone:.0f} us: {mine / alone:.2f}x" + host_note("kanadamari"))
for name in [n for n in peers if n.startswith("yaskkserv")]:
    verdict(f(k[max(k)], "server_rss_kib") < f(rows[name][max(rows[name])], "server_rss_kib"),
            f"less resident memory than {name}",
            f"{k[max(k)]['server_rss_kib']} against {rows[name][max(rows[name])]['server_rss_kib']} KiB")
# On a machine whose speed drifts, servers measured seconds apart in one round meet much the same
# machine, while medians taken over each server's own rounds may come from different spells. So
# kanadamari is also set against each peer round by round, and the ratios summarised. (Against
# the best of several peers in each round, noise alone would favour the peers.)
def paired(name, c, key):
    theirs = best[name].get(c, {})
    return [f(x, key) / f(theirs[rd], key) for rd, x in best["kanadamari"].get(c, {}).items()
            if rd in theirs and f(theirs[rd], key)]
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
          "; raise CLIENT_WIDTHS or give the client more CPUs.")
EOF
