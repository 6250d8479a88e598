#!/bin/sh
# The ranks over a slow link: two hosts (network namespaces of this
# machine, each with its own host name), one rank on each, joined by two
# virtual switches and a wire between them that delays every frame by
# DELAY milliseconds each way. Prints, for each delay, the scan's part of
# the run (from the "is writing" line to the MINR line: the median, the
# least and the most of RUNS runs) and the ratio of the medians to that
# over the first delay; and the job alone on one host. Every delay has its
# own pair of hosts, all up at once, and the runs take the delays in turn,
# so that the machine's changing load falls on each alike.
#
#   [RUNS=5] bench/ranks_latency.sh [BUILD_DIR] [DELAYS...]     (as root)
#
# Needs bash, iproute2, util-linux (unshare), vde2 (vde_switch, wirefilter)
# and Open MPI; the kernel's own delaying queue is not needed.
set -eu
build=$(cd "${1:-build}" && pwd)
[ $# -gt 0 ] && shift
delays=${*:-0 1 10}
threads=${PLAVEN_THREADS:-4}
runs=${RUNS:-5}
name=plaven-lat-$$
work=$(mktemp -d /tmp/plaven-latency-XXXXXX)
subnet=10.214.0.0/24

cleanup() {
  stop_daemons
  for d in $delays; do
    for h in a b; do ip netns del "$name-$d$h" 2>/dev/null || true; done
  done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# 2048 by 2048 points of the boundary region at 2000 passes.
printf '%10d\r\n%10d\r\n%10d\r\n4.0\r\n-0.8\r\n-0.4\r\n0.4\r\n0.8\r\n%10d\r\n' \
  2048 2048 2000 3 >"$work/PLAVEN.INP"
printf '2.0\r\n1.0\r\n0.5\r\n' >"$work/ZIRKO.DAT"
printf 'nodea slots=1\nnodeb slots=1\n' >"$work/hosts"
# The launcher's agent for the hosts of delay `$1`.
write_agent() {
  cat >"$work/agent$1" <<EOF
#!/bin/sh
case "\$1" in
  nodea) ns=$name-${1}a ;;
  nodeb) ns=$name-${1}b ;;
  *) exit 1 ;;
esac
host=\$1
shift
exec ip netns exec "\$ns" unshare --uts sh -c 'hostname "\$0" && exec sh -c "\$1"' "\$host" "\$*"
EOF
  chmod 755 "$work/agent$1"
}

# Milliseconds from the "is writing" line to the MINR line of a run whose
# console comes on standard input, time-stamped. Each line's end comes with
# the next line (the console writes CR LF before a line), so the line before
# each is the one that shows when it was written.
scan_ms() {
  awk '/is writing/ { s = t } /have a nice day/ { e = t } { t = $1 }
       END { printf "%d", (e - s) * 1000 }'
}
# Each line with the time it came, in seconds: bash's clock variable, which
# costs no process a line (a stamp that starts one lags behind the lines).
stamp() {
  bash -c 'while IFS= read -r line; do printf "%s %s\n" "$EPOCHREALTIME" "$line"; done'
}
# "MEDIAN LEAST MOST" of the numbers in file `$1`, one a line.
spread() {
  sort -n "$1" | awk '{ v[NR] = $1 } END { printf "%d %d %d", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

# Two hosts for delay `$1`, joined by a wire of `$1` ms.
link_up() {
  for h in a b; do
    ip netns add "$name-$1$h"
    ip netns exec "$name-$1$h" vde_switch -s "$work/sw$1$h" -tap tap0 -daemon \
      -p "$work/sw$1$h.pid" </dev/null >/dev/null 2>&1
  done
  while [ ! -S "$work/sw$1a/ctl" ] || [ ! -S "$work/sw$1b/ctl" ]; do sleep 0.05; done
  if [ "$1" -gt 0 ]; then delay="-d $1"; else delay=""; fi
  # shellcheck disable=SC2086
  wirefilter -v "$work/sw$1a:$work/sw$1b" $delay --daemon --pidfile "$work/wire$1.pid" </dev/null
  n=1
  for h in a b; do
    ip -n "$name-$1$h" link set lo up
    ip -n "$name-$1$h" link set tap0 up
    ip -n "$name-$1$h" addr add "10.214.0.$n/24" dev tap0
    n=$((n + 1))
  done
  write_agent "$1"
}
# Ends the switches and the wires, and waits until they are gone.
stop_daemons() {
  for f in "$work"/*.pid; do
    [ -f "$f" ] || continue
    pid=$(cat "$f")
    kill "$pid" 2>/dev/null || true
    n=0
    while kill -0 "$pid" 2>/dev/null && [ $n -lt 50 ]; do sleep 0.02; n=$((n + 1)); done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$f"
  done
}

# One run on the two hosts of delay `$1`.
ranked() {
  ip netns exec "$name-$1a" unshare --uts sh -c 'hostname nodea && exec "$0" "$@"' \
    mpirun --allow-run-as-root --bind-to none --stdin none -q \
    --mca odls_base_sigkill_timeout 0 --hostfile hosts --map-by ppr:1:node -np 2 \
    --mca plm_rsh_agent "$work/agent$1" --mca btl tcp,self \
    --mca oob_tcp_if_include "$subnet" --mca btl_tcp_if_include "$subnet" \
    -x PLAVEN_THREADS="$threads" "$build/plaven"
}

cd "$work"
for d in $delays; do link_up "$d"; done
n=0
while [ $n -lt "$runs" ]; do
  PLAVEN_THREADS=$threads "$build/plaven" 2>/dev/null | stamp | scan_ms >>"$work/alone.ms"
  echo >>"$work/alone.ms"
  for d in $delays; do
    ranked "$d" 2>/dev/null | stamp | scan_ms >>"$work/ranks$d.ms"
    echo >>"$work/ranks$d.ms"
  done
  n=$((n + 1))
done
# shellcheck disable=SC2046
set -- $(spread "$work/alone.ms")
alone=$1
printf 'job alone on one host, %d threads: scan %d ms (%d-%d), %d runs\n' \
  "$threads" "$1" "$2" "$3" "$runs"
base=""
for d in $delays; do
  # shellcheck disable=SC2046
  set -- $(spread "$work/ranks$d.ms")
  [ -z "$base" ] && base=$1
  awk -v d="$d" -v ms="$1" -v lo="$2" -v hi="$3" -v b="$base" -v a="$alone" 'BEGIN {
    printf "2 ranks, %2d ms each way: scan %4d ms (%d-%d), %.2f x the first delay, %.2f x alone\n",
           d, ms, lo, hi, ms / b, ms / a }'
done
