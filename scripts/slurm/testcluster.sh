#!/usr/bin/env bash
# A throwaway single-node Slurm cluster for trying and testing the array
# jobs of scripts/slurm/: munged, slurmctld and slurmd run as the current
# user with their key, configuration, state, spool, sockets, pid files and
# logs all in one directory, on TCP ports picked free at start.  Nothing
# outside that directory is read or written (the system's /etc/slurm and
# /etc/munge are left alone), so it runs beside a real cluster or another
# copy of itself.
#
#   testcluster.sh start DIR   make DIR, start the daemons, wait for the node
#   testcluster.sh stop DIR    cancel what is queued, stop the daemons by
#                              their recorded pids, remove DIR
#
# After start, `. DIR/env` points sbatch, srun, squeue, sinfo and scancel at
# the cluster.  Environment: TESTCLUSTER_WAIT, the seconds start waits for
# the node to come up (default 30).
#
# Runs as root (as CI does) or as an ordinary user; then jobs run as that
# user, the only one the daemons can switch to, and every directory above
# DIR must be searchable by all (munged insists its socket be reachable).
set -euo pipefail

usage() {
  echo "usage: $0 start DIR | stop DIR" >&2
  exit 2
}
[ $# -eq 2 ] || usage
command=$1
dir=$2
marker=.testcluster  # names a directory this script made, so stop removes only those

die() {
  echo "testcluster: $*" >&2
  exit 1
}

# N TCP ports nobody is listening on, all different; the kernel picks them.
free_ports() {
  python3 - "$1" <<'EOF'
import socket, sys
held = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))
EOF
}

# Whether PID is alive and still the program NAME (pids are reused; a
# zombie has no command line and counts as gone).
is_ours() {
  local pid=$1 name=$2 program
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] || return 1
  program=$({ tr '\0' '\n' <"/proc/$pid/cmdline"; } 2>/dev/null | head -n 1)
  [ "${program##*/}" = "$name" ]
}

pid_of() { awk -v name="$1" '$1 == name { print $2 }' "$dir/pids"; }

# Stops the daemons listed in DIR/pids, newest first: TERM, a bounded wait,
# then KILL for any that hang.
stop_daemons() {
  [ -f "$dir/pids" ] || return 0
  local name pid t
  local -a names=() pids=()
  while read -r name pid; do
    names=("$name" "${names[@]}")
    pids=("$pid" "${pids[@]}")
  done <"$dir/pids"
  for i in "${!pids[@]}"; do
    is_ours "${pids[$i]}" "${names[$i]}" || continue
    kill -TERM "${pids[$i]}" 2>/dev/null || true
    for ((t = 0; t < 100; t++)); do
      is_ours "${pids[$i]}" "${names[$i]}" || break
      sleep 0.1
    done
    if is_ours "${pids[$i]}" "${names[$i]}"; then
      echo "testcluster: ${names[$i]} (${pids[$i]}) ignored TERM; killing it" >&2
      kill -KILL "${pids[$i]}" 2>/dev/null || true
    fi
  done
  rm -f "$dir/pids"
}

# Starts NAME in the foreground mode of its daemon, in the background of this
# shell, and records its pid.
launch() {
  local name=$1
  shift
  nohup "$@" </dev/null >>"$dir/log/$name.out" 2>&1 &
  echo "$name $!" >>"$dir/pids"
}

show_logs() {
  local f
  for f in "$dir"/log/*; do
    [ -s "$f" ] || continue
    echo "--- $f" >&2
    tail -n 30 "$f" >&2
  done
}

start() {
  if [ -e "$dir" ] && [ -n "$(ls -A "$dir" 2>/dev/null)" ]; then
    die "$dir exists and is not empty"
  fi
  local prog
  for prog in munged mungekey slurmctld slurmd sinfo python3; do
    command -v "$prog" >/dev/null || die "$prog not found (bash scripts/install-deps.sh slurm)"
  done
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  # munged wants everyone able to reach its socket: the directories on the
  # way may be searched by all, but only the user lists or writes them.
  chmod 711 "$dir"
  touch "$dir/$marker"
  mkdir -m 700 "$dir/etc" "$dir/state" "$dir/spool" "$dir/log" "$dir/run"
  mkdir -m 711 "$dir/munge"

  local user uid node host ctld_port slurmd_port cpus
  user=$(id -un)
  uid=$(id -u)
  node=qelnode
  host=$(hostname -s)
  read -r ctld_port slurmd_port <<<"$(free_ports 2)"
  cpus=$(nproc)

  # If anything below fails, leave nothing running.
  trap 'if [ $? -ne 0 ]; then show_logs; stop_daemons; fi' EXIT

  # munged with a key of its own.  As root it wants --force: it would rather
  # run as a dedicated user.
  local munge=$dir/munge
  mungekey --create --keyfile="$munge/munge.key" >/dev/null 2>&1 ||
    dd if=/dev/urandom of="$munge/munge.key" bs=1024 count=1 status=none
  chmod 600 "$munge/munge.key"
  local force=()
  [ "$uid" -eq 0 ] && force=(--force)
  launch munged munged --foreground "${force[@]}" \
    --socket="$munge/munge.socket" --key-file="$munge/munge.key" \
    --pid-file="$munge/munged.pid" --log-file="$dir/log/munged.log" \
    --seed-file="$munge/munged.seed"
  local t
  for ((t = 0; t < 100; t++)); do
    [ -S "$munge/munge.socket" ] && break
    is_ours "$(pid_of munged)" munged || break
    sleep 0.1
  done
  [ -S "$munge/munge.socket" ] || die "munged did not open its socket"

  # An empty plug-in stack: the system's plugstack.conf is not ours to read.
  : >"$dir/etc/plugstack.conf"
  cat >"$dir/etc/slurm.conf" <<EOF
# Written by scripts/slurm/testcluster.sh for a throwaway cluster.
ClusterName=qeltest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$munge/munge.socket
PlugStackConfig=$dir/etc/plugstack.conf

StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd-%n.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd-%n.log
SlurmctldDebug=info
SlurmdDebug=info

# No cgroups, no accounting database, no interconnect: what a container or
# a CI machine offers.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
MpiDefault=none
MailProg=/bin/true

SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
SlurmdParameters=config_overrides
InactiveLimit=0
KillWait=5
MinJobAge=600
MaxArraySize=10001

NodeName=$node NodeAddr=127.0.0.1 NodeHostname=$host CPUs=$cpus RealMemory=1000 State=UNKNOWN
PartitionName=batch Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
  cat >"$dir/env" <<EOF
# Source this to talk to the cluster in $dir.
export SLURM_CONF=$dir/etc/slurm.conf
EOF
  export SLURM_CONF=$dir/etc/slurm.conf

  launch slurmctld slurmctld -D -i -f "$SLURM_CONF"
  launch slurmd slurmd -D -f "$SLURM_CONF" -N "$node"

  local wait=${TESTCLUSTER_WAIT:-30} state=
  for ((t = 0; t < wait * 4; t++)); do
    state=$(sinfo -h -N -n "$node" -o %T 2>/dev/null || true)
    [ "$state" = idle ] && break
    for prog in munged slurmctld slurmd; do
      is_ours "$(pid_of "$prog")" "$prog" || die "$prog stopped during start"
    done
    sleep 0.25
  done
  [ "$state" = idle ] || die "node not idle after ${wait}s (state: ${state:-none})"
  trap - EXIT
  echo "testcluster: up in $dir (node $node, $cpus CPUs, ports $ctld_port/$slurmd_port); . $dir/env"
}

stop() {
  [ -d "$dir" ] || return 0
  [ -f "$dir/$marker" ] || die "$dir was not made by this script; not touching it"
  dir=$(cd "$dir" && pwd)
  # Cancel what is left so no job step outlives its slurmd.
  if [ -f "$dir/env" ]; then
    export SLURM_CONF=$dir/etc/slurm.conf
    if scancel --user="$(id -un)" 2>/dev/null; then
      local t
      for ((t = 0; t < 40; t++)); do
        [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break
        sleep 0.25
      done
    fi
  fi
  stop_daemons
  rm -rf "$dir"
}

case "$command" in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
