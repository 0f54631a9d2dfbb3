#!/usr/bin/env bash
# A one-node Slurm cluster on this machine for the sweep tests: munged, slurmctld and slurmd,
# all state, logs, sockets and pid files in one directory, ports chosen free on localhost.
#
#   slurm_cluster.sh start DIR   writes DIR/slurm.conf, starts the daemons and waits until the
#                                node takes jobs; clients then need SLURM_CONF=DIR/slurm.conf
#   slurm_cluster.sh stop DIR    shuts the daemons down (only those whose pid files are in DIR)
#
# start exits 3, with the reason on standard error, when the cluster cannot be brought up here;
# it stops whatever it had started before it gives up.
set -euo pipefail

action=${1:?usage: slurm_cluster.sh start|stop DIR}
dir=$(cd "${2:?usage: slurm_cluster.sh start|stop DIR}" && pwd)
conf=$dir/slurm.conf
export SLURM_CONF=$conf

pid_of() { [ -f "$1" ] && cat "$1" || true; }
running() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }
wait_gone() { for _ in $(seq "$2"); do running "$1" || return 0; sleep 0.2; done; ! running "$1"; }

stop() {
  # the daemons delete their pid files while they shut down: take the ids first
  local ctld slurmd munged
  ctld=$(pid_of "$dir/slurmctld.pid")
  slurmd=$(pid_of "$dir/slurmd.pid")
  munged=$(pid_of "$dir/munge/munged.pid")
  if running "$ctld" || running "$slurmd"; then
    scontrol shutdown >/dev/null 2>&1 || true
  fi
  for pid in $slurmd $ctld; do
    wait_gone "$pid" 50 && continue
    kill "$pid" 2>/dev/null || true
    wait_gone "$pid" 25 || kill -9 "$pid" 2>/dev/null || true
  done
  if running "$munged"; then
    kill "$munged" 2>/dev/null || true
    wait_gone "$munged" 25 || kill -9 "$munged" 2>/dev/null || true
  fi
}

give_up() {
  echo "slurm_cluster: $1" >&2
  for log in "$dir/munge/munged.log" "$dir/slurmctld.log" "$dir/slurmd.log"; do
    if [ -s "$log" ]; then
      echo "--- last lines of $log" >&2
      grep -Ei 'error|fatal|fail' "$log" | tail -n 5 >&2 || tail -n 5 "$log" >&2
    fi
  done
  stop
  exit 3
}

start() {
  [ "$(id -u)" = 0 ] || give_up "needs root (the daemons run as SlurmUser=root)"
  for cmd in munged munge unmunge slurmctld slurmd sbatch squeue sinfo scontrol; do
    command -v "$cmd" >/dev/null || give_up "$cmd not installed (Debian packages slurm-wlm, munge)"
  done
  mkdir -p "$dir/state" "$dir/spool" "$dir/munge"
  chmod 755 "$dir/munge"

  # A key of our own, so the cluster does not depend on the machine's munge set-up.
  key=$dir/munge/munge.key
  head -c 1024 /dev/urandom >"$key"
  chmod 600 "$key"
  socket=$dir/munge/munge.socket
  munged --force --socket="$socket" --key-file="$key" --pid-file="$dir/munge/munged.pid" \
    --log-file="$dir/munge/munged.log" --seed-file="$dir/munge/munged.seed" \
    || give_up "munged does not start"
  for _ in $(seq 25); do [ -S "$socket" ] && break; sleep 0.2; done
  munge -n -S "$socket" | unmunge -S "$socket" >/dev/null 2>&1 \
    || give_up "munge credentials cannot be made and checked"

  read -r ctld_port slurmd_port < <(/usr/bin/python3 -c '
import socket
ports = []
sockets = [socket.socket() for _ in range(2)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
    ports.append(s.getsockname()[1])
print(*ports)')
  host=$(hostname -s)
  cat >"$conf" <<EOF
ClusterName=tavolin-ci
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
MpiDefault=none
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ReturnToService=2
SlurmdParameters=config_overrides
NodeName=$host NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=ci Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF

  slurmctld -f "$conf" || give_up "slurmctld does not start"
  for _ in $(seq 50); do scontrol ping 2>/dev/null | grep -q UP && break; sleep 0.2; done
  scontrol ping 2>/dev/null | grep -q UP || give_up "slurmctld does not answer"
  slurmd -f "$conf" || give_up "slurmd does not start"
  for _ in $(seq 100); do
    state=$(sinfo -h -o %t 2>/dev/null || true)
    [ "$state" = idle ] && return 0
    sleep 0.2
  done
  give_up "the node does not become idle (state: ${state:-none})"
}

case $action in
  start) start ;;
  stop) stop ;;
  *) echo "usage: slurm_cluster.sh start|stop DIR" >&2; exit 2 ;;
esac
