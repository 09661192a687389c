# SPDX-License-Identifier: LicenseRef-proprietary
# Shared pieces of the benchmark scripts: timing, medians and the rows of
# bench/run's table (appended to $BENCH_TABLE when it is set).

now() { date +%s.%N; }

# The median of the arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# Seconds of one run of "$@", output dropped.
seconds() {
  local t0 t1
  t0=$(now)
  "$@" >/dev/null 2>&1 || true
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}

# table_row <work> <cvn seconds> <reference tool> <its seconds> <goal: largest ratio>
table_row() {
  [ -n "${BENCH_TABLE:-}" ] || return 0
  printf 'row\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$BENCH_TABLE"
}

# table_figure <work> <figure> <goal>: a measure without a reference tool.
table_figure() {
  [ -n "${BENCH_TABLE:-}" ] || return 0
  printf 'figure\t%s\t%s\t%s\n' "$@" >>"$BENCH_TABLE"
}

# table_goal <work> <figure> <limit> <unit>: a measure with a goal of its own,
# holding when the figure is at most the limit.
table_goal() {
  [ -n "${BENCH_TABLE:-}" ] || return 0
  printf 'goal\t%s\t%s\t%s\t%s\n' "$@" >>"$BENCH_TABLE"
}

# perf_stat <cmd...>: one run of the command under `perf stat` (its children
# counted too), output dropped. Prints "task-clock ms, context switches, page
# faults, instructions", with "-" for what this machine does not count (a
# virtual machine often has no hardware counters). The figures let a later
# change be judged on a noisy machine, where times alone mislead.
perf_stat() {
  if ! command -v perf >/dev/null; then
    echo "- (no perf)"
    "$@" >/dev/null 2>&1 || true
    return 0
  fi
  local out
  out=$(mktemp)
  perf stat -x, -o "$out" -e task-clock,context-switches,page-faults,instructions "$@" >/dev/null 2>&1 || true
  awk -F, '
    $3 == "task-clock" { t = ($1 ~ /^[0-9.]+$/) ? sprintf("%.0f ms", $1) : "-" }
    $3 == "context-switches" { c = ($1 ~ /^[0-9]+$/) ? $1 " cs" : "- cs" }
    $3 == "page-faults" { f = ($1 ~ /^[0-9]+$/) ? $1 " faults" : "- faults" }
    $3 == "instructions" { i = ($1 ~ /^[0-9]+$/) ? sprintf("%.2fG instr", $1 / 1e9) : "- instr" }
    END { printf "%s, %s, %s, %s\n", t, c, f, i }' "$out"
  rm -f "$out"
}

# table_perf <work> <cvn figures> <reference> <its figures>: perf_stat of one
# run of each, printed under bench/run's table.
table_perf() {
  [ -n "${BENCH_TABLE:-}" ] || return 0
  printf 'perf\t%s\t%s\t%s\t%s\n' "$@" >>"$BENCH_TABLE"
}
