# shellcheck shell=bash
# Busy processes that compete with a test for the processor: one per core,
# each spinning at normal priority, started and stopped by their PIDs.
#
# Source this file, then:
#   start_cpu_load [N]   start N busy processes (default: one per core);
#                        sets VANTREL_LOAD to a description for the figures
#   stop_cpu_load        stop them

VANTREL_LOAD_PIDS=()

start_cpu_load() {
  local n=${1:-$(nproc)} i
  for ((i = 0; i < n; i++)); do
    bash -c 'while :; do :; done' &
    VANTREL_LOAD_PIDS+=($!)
  done
  VANTREL_LOAD="$n busy processes at normal priority on $(nproc) cores"
  export VANTREL_LOAD
}

stop_cpu_load() {
  local pid
  for pid in "${VANTREL_LOAD_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${VANTREL_LOAD_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  VANTREL_LOAD_PIDS=()
  unset VANTREL_LOAD
}
