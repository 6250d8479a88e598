#!/bin/sh
# The ranks over a slow link: two hosts (network namespaces of this
# machine, each with its own host name), one rank on each, joined by two
# virtual switches and a wire between them that delays every frame by
# DELAY milliseconds each way. Prints, for each delay, the scan's part of
# the run (from the "is writing" line to the MINR line) and its ratio to
# the scan over an undelayed wire; and the job alone on one host.
#
#   bench/ranks_latency.sh [BUILD_DIR] [DELAYS...]     (as root)
#
# Needs iproute2, util-linux (unshare), vde2 (vde_switch, wirefilter) and
# Open MPI; the kernel's own delaying queue is not needed.
set -eu
build=$(cd "${1:-build}" && pwd)
[ $# -gt 0 ] && shift
delays=${*:-0 1 10}
threads=${PLAVEN_THREADS:-4}
name=plaven-lat-$$
work=$(mktemp -d /tmp/plaven-latency-XXXXXX)
subnet=10.214.0.0/24

cleanup() {
  stop_daemons
  for h in a b; do ip netns del "$name-$h" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# 2048 by 2048 points of the boundary region at 2000 passes.
printf '%10d\r\n%10d\r\n%10d\r\n4.0\r\n-0.8\r\n-0.4\r\n0.4\r\n0.8\r\n%10d\r\n' \
  2048 2048 2000 3 >"$work/PLAVEN.INP"
printf '2.0\r\n1.0\r\n0.5\r\n' >"$work/ZIRKO.DAT"
printf 'nodea slots=1\nnodeb slots=1\n' >"$work/hosts"
cat >"$work/agent" <<EOF
#!/bin/sh
case "\$1" in
  nodea) ns=$name-a ;;
  nodeb) ns=$name-b ;;
  *) exit 1 ;;
esac
host=\$1
shift
exec ip netns exec "\$ns" unshare --uts sh -c 'hostname "\$0" && exec sh -c "\$1"' "\$host" "\$*"
EOF
chmod 755 "$work/agent"

# Milliseconds from the "is writing" line to the MINR line of a run whose
# console comes on standard input, time-stamped. Each line's end comes with
# the next line (the console writes CR LF before a line), so the line before
# each is the one that shows when it was written.
scan_ms() {
  awk '/is writing/ { s = t } /have a nice day/ { e = t } { t = $1 }
       END { printf "%d", (e - s) / 1000000 }'
}
stamp() {
  while IFS= read -r line; do printf '%s %s\n' "$(date +%s%N)" "$line"; done
}

# Two hosts joined by a wire of `$1` ms.
link_up() {
  for h in a b; do
    ip netns add "$name-$h"
    ip netns exec "$name-$h" vde_switch -s "$work/sw$h" -tap tap0 -daemon \
      -p "$work/sw$h.pid" </dev/null >/dev/null 2>&1
  done
  while [ ! -S "$work/swa/ctl" ] || [ ! -S "$work/swb/ctl" ]; do sleep 0.05; done
  if [ "$1" -gt 0 ]; then delay="-d $1"; else delay=""; fi
  # shellcheck disable=SC2086
  wirefilter -v "$work/swa:$work/swb" $delay --daemon --pidfile "$work/wire.pid" </dev/null
  n=1
  for h in a b; do
    ip -n "$name-$h" link set lo up
    ip -n "$name-$h" link set tap0 up
    ip -n "$name-$h" addr add "10.214.0.$n/24" dev tap0
    n=$((n + 1))
  done
}
# Ends the switches and the wire, and waits until they are gone.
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
link_down() {
  stop_daemons
  for h in a b; do ip netns del "$name-$h"; done
  rm -rf "$work/swa" "$work/swb"
}

cd "$work"
alone=$(PLAVEN_THREADS=$threads "$build/plaven" 2>/dev/null | stamp | scan_ms)
printf 'job alone on one host, %d threads: scan %d ms\n' "$threads" "$alone"
base=""
for d in $delays; do
  link_up "$d"
  ms=$(ip netns exec "$name-a" unshare --uts sh -c 'hostname nodea && exec "$0" "$@"' \
         mpirun --allow-run-as-root --bind-to none --stdin none -q \
         --mca odls_base_sigkill_timeout 0 --hostfile hosts --map-by ppr:1:node -np 2 \
         --mca plm_rsh_agent "$work/agent" --mca btl tcp,self \
         --mca oob_tcp_if_include "$subnet" --mca btl_tcp_if_include "$subnet" \
         -x PLAVEN_THREADS="$threads" "$build/plaven" 2>/dev/null | stamp | scan_ms)
  link_down
  [ -z "$base" ] && base=$ms
  awk -v d="$d" -v ms="$ms" -v b="$base" -v a="$alone" 'BEGIN {
    printf "2 ranks, %2d ms each way: scan %6d ms, %.2f x the first delay, %.2f x alone\n",
           d, ms, ms / b, ms / a }'
done
