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
