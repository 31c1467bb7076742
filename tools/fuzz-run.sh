#!/bin/sh
# fuzz-run.sh [SECONDS]: builds the libFuzzer targets with Clang into build-fuzz and runs each
# for SECONDS (30 by default), all at once, from copies of the seed corpora in fuzz/corpus
# (the score targets with the dictionary fuzz/score.dict). Fails when any target finds a
# crash, a leak, undefined behaviour, a broken property or an input slower than 10 s; the
# input that did it is left in build-fuzz/findings. docs/fuzzing.md tells how to run longer.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-30}
build="$PWD/build-fuzz"
cmake -S . -B $build -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_COMPILER_LAUNCHER="${CADNZ_LAUNCHER:-}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCADNZ_FUZZ=ON -DCADNZ_SANITIZE=ON -DCADNZ_TESTS=OFF -DCADNZ_BENCH=OFF >/dev/null
cmake --build $build -j "${JOBS:-$(nproc)}" --target fuzz_score fuzz_play fuzz_keys fuzz_voice fuzz_banktxt fuzz_help fuzz_editor \
  fuzz_abc fuzz_midi
rm -rf $build/runs $build/findings
mkdir -p $build/runs $build/findings
pids=""
for target in score play keys voice banktxt help editor abc midi; do
  corpus=$target
  [ "$target" = play ] && corpus=score
  mkdir -p $build/runs/$target
  cp fuzz/corpus/$corpus/* $build/runs/$target/
  dict=""
  case $target in score|play) dict="-dict=$PWD/fuzz/score.dict" ;; esac
  ASAN_OPTIONS=detect_leaks=1 $build/bin/fuzz_$target $build/runs/$target $dict \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -artifact_prefix=$build/findings/$target- -print_final_stats=1 \
    >$build/runs/$target.log 2>&1 &
  pids="$pids $!:$target"
done
failed=""
for entry in $pids; do
  pid=${entry%%:*}
  target=${entry#*:}
  if wait "$pid"; then
    echo "fuzz_$target: $(grep -E '^stat::number_of_executed_units' $build/runs/$target.log | awk '{print $2}') runs, nothing found"
  else
    echo "fuzz_$target: FAILED (see $build/runs/$target.log and $build/findings)"
    tail -30 $build/runs/$target.log
    failed="$failed $target"
  fi
done
[ -z "$failed" ]
