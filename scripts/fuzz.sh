#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz) and runs each for a bounded time from its
# seed corpus. Any finding (crash, sanitizer report, leak, timeout, memory or output past
# its bound) fails the run; the input is left in build/fuzz/findings/<target>/.
# Usage: scripts/fuzz.sh [target...]     (default: every target not held back)
#        scripts/fuzz.sh --known           replays fuzz/known/, says which faults remain
#   FUZZ_SECONDS  time per target (default 20)
#   FUZZ_HELD     targets left out, with the reason; each is named in the output
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${FUZZ_SECONDS:-20}

all=(member_names package news countdown manifest translations settings remote_config statistics reg_import labels publication)
# Targets that find a known fault within seconds; each goes back in once its mend lands.
# (for example FUZZ_HELD="manifest:number-overflow package:lzma-dictionary")
held=${FUZZ_HELD-}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

if [[ ${1:-} == --known ]]; then
  export KELVANOR_FUZZ_SCRATCH=${TMPDIR:-/tmp}
  for input in fuzz/known/*/*; do
    [[ $input == *.md ]] && continue
    target=$(basename "$(dirname "$input")")
    if timeout 10 "build/fuzz/fuzz/fuzz_$target" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 "$root/$input" \
        >/dev/null 2>&1; then
      echo "fuzz: known $input: no finding any more"
    else
      echo "fuzz: known $input: still a finding"
    fi
  done
  exit 0
fi

declare -A reason=()
for entry in $held; do reason[${entry%%:*}]=${entry#*:}; done
targets=("$@")
if ((${#targets[@]} == 0)); then
  for target in "${all[@]}"; do
    if [[ -n ${reason[$target]:-} ]]; then
      echo "fuzz: HELD BACK $target (${reason[$target]}): it stays out of this run until its mend lands"
    else
      targets+=("$target")
    fi
  done
fi

# Each target gets its own scratch folder below this one, in memory when possible.
scratch_root=$(mktemp -d "$( [[ -d /dev/shm && -w /dev/shm ]] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/kelvanor-fuzz.XXXXXX")
trap 'rm -rf "$scratch_root"' EXIT

export KELVANOR_FUZZ_SCRATCH=$scratch_root
export KELVANOR_FUZZ_OUTPUT_MB=${KELVANOR_FUZZ_OUTPUT_MB:-128}

failed=()
start_all=$SECONDS
for target in "${targets[@]}"; do
  binary=$root/build/fuzz/fuzz/fuzz_$target
  [[ -x $binary ]] || { echo "fuzz: no such target: $target" >&2; exit 2; }
  work=$root/build/fuzz/corpus/$target
  findings=$root/build/fuzz/findings/$target
  log=$root/build/fuzz/logs/$target.log
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024
           -max_len=65536 -artifact_prefix="$findings/" -print_final_stats=1)
  case $target in
    manifest|translations|settings|remote_config|statistics) options+=(-dict="$root/fuzz/json.dict") ;;
  esac
  started=$SECONDS
  # new inputs go to the working corpus in build/; the seeds in fuzz/corpus stay as made
  if "$binary" "${options[@]}" "$work" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz: $target passed: $runs inputs in $((SECONDS - started)) s"
  else
    echo "fuzz: $target FAILED after $((SECONDS - started)) s; log $log"
    grep -E '^==[0-9]+==ERROR|^==FINDING==|runtime error|what\(\)|Test unit written|SUMMARY' "$log" | head -n 8 | sed 's/^/    /'
    failed+=("$target")
  fi
done
echo "fuzz: ${#targets[@]} target(s) in $((SECONDS - start_all)) s, ${seconds} s each"
if ((${#failed[@]})); then
  echo "fuzz: FAILED: ${failed[*]}"
  exit 1
fi
