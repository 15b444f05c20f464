#!/bin/sh
# Pruning benchmark: the KJV 5-gram unpruned, at a few --prune settings
# (count pruning while estimating) and pruned after estimation by
# prunemodel at a few relative-entropy thresholds, each estimated from nine
# verses in ten and scored on the tenth (as the held-out set-up of
# bench/estimate_bench.sh): n-grams per order, the ARPA file, the probing
# and the quantized trie (packmodel trie -q 8 -b 8) file sizes, and the
# held-out perplexity by querymodel; then prunemodel's time and peak memory
# (GNU time) per threshold.  Last, prunemodel beside IRSTLM's prune-lm (its
# own criterion and thresholds) on the shipped trigram of Genesis (made by
# IRSTLM; prune-lm stops on an assertion with quarn's estimates), scored on
# the Exodus verses of data/kjv-genesis-exodus.txt.
# Usage: [BUILD_DIR=dir] [ORDER=5] [SETTINGS="none|0 1 1 1|0 0 1 2|1"]
#        [THRESHOLDS="1e-8 1e-7 3e-7 1e-6"] bench/prune_bench.sh [OUT_DIR]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-"$root/build-bench"}
out=${1:-/tmp/quarn_prune_bench}
order=${ORDER:-5}
settings=${SETTINGS:-"none|0 1 1 1|0 0 1 2|1"}
thresholds=${THRESHOLDS:-"1e-8 1e-7 3e-7 1e-6"}
mkdir -p "$out"

prune_lm=/usr/lib/irstlm/bin/prune-lm
{ command -v bible > /dev/null && [ -x /usr/bin/time ] && [ -x $prune_lm ]; } ||
  apt-get install -y bible-kjv time irstlm > /dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" --target estimatemodel packmodel querymodel prunemodel -j2 > /dev/null

[ -s "$out/kjv.tok" ] || bible gen1:1-rev22:21 | python3 "$root/bench/bible_corpus.py" kjv > "$out/kjv.tok"
awk 'NR % 10 != 0' "$out/kjv.tok" > "$out/train.tok"
awk 'NR % 10 == 0' "$out/kjv.tok" > "$out/test.tok"

cpu() { lscpu | sed -n "s/^$1: *//p"; }
echo "Machine: $(cpu 'Model name'), $(nproc) cores; L2 $(cpu 'L2 cache'), L3 $(cpu 'L3 cache'); $(date -u +%F); load $(cut -d' ' -f1 /proc/loadavg)"
echo
echo "| pruning | n-grams (orders 1 to $order) | ARPA MB | probing MB | quantized trie MB | perplexity incl. OOVs | excl. OOVs |"
echo "|---|---|---:|---:|---:|---:|---:|"
mb() { stat -c %s "$1" | awk '{ printf "%.1f", $1 / 1e6 }'; }
# row LABEL: the table's row for model.arpa.
row() {
  counts=$(sed -n 's/^ngram [0-9]*=//p' "$out/model.arpa" | head -n "$order" | tr '\n' ' ' | sed 's/ $//')
  "$build/packmodel" -S 1G probing "$out/model.arpa" "$out/model.probing" > /dev/null 2>&1
  "$build/packmodel" -S 1G -q 8 -b 8 trie "$out/model.arpa" "$out/model.qtrie" > /dev/null 2>&1
  perplexity=$("$build/querymodel" -s "$out/model.arpa" "$out/test.tok" 2>/dev/null |
    awk '/including OOVs/ { including = $NF } /excluding OOVs/ { excluding = $NF }
         END { printf "%s | %s", including, excluding }')
  echo "| $1 | $counts | $(mb "$out/model.arpa") | $(mb "$out/model.probing") | $(mb "$out/model.qtrie") | $perplexity |"
}
echo "$settings" | tr '|' '\n' | while read -r setting; do
  flags=
  [ "$setting" = none ] || flags="--prune $setting"
  # shellcheck disable=SC2086
  "$build/estimatemodel" -n -o "$order" $flags "$out/train.tok" "$out/model.arpa" > "$out/log" 2>&1 || { cat "$out/log"; exit 1; }
  if [ "$setting" = none ]; then row none; else row "--prune $setting"; fi
  [ "$setting" != none ] || cp "$out/model.arpa" "$out/unpruned.arpa"
done
echo "$thresholds" | tr ' ' '\n' | while read -r threshold; do
  /usr/bin/time -f '%e %U %S %M' -o "$out/time.$threshold" \
    "$build/prunemodel" -n --threshold "$threshold" "$out/unpruned.arpa" "$out/model.arpa" 2> "$out/log" ||
    { cat "$out/log"; exit 1; }
  row "prunemodel --threshold $threshold"
done
echo
echo "| prunemodel --threshold | wall s | processor s | peak MiB |"
echo "|---|---:|---:|---:|"
for threshold in $thresholds; do
  read -r wall user system peak < "$out/time.$threshold"
  echo "| $threshold | $wall | $(echo "$user $system" | awk '{ print $1 + $2 }') | $((peak / 1024)) |"
done

genesis=$root/data/kjv-genesis.arpa
tail -n 1213 "$root/data/kjv-genesis-exodus.txt" > "$out/exodus.tok"
echo
echo "| pruning of the shipped Genesis trigram | n-grams (orders 1 to 3) | perplexity on Exodus incl. OOVs | processor s |"
echo "|---|---|---:|---:|"
# genesis_row LABEL COMMAND...: runs COMMAND, which writes model.arpa, and
# prints its row.
genesis_row() {
  label=$1
  shift
  /usr/bin/time -f '%U %S' -o "$out/time" "$@" > "$out/log" 2>&1 || { cat "$out/log"; exit 1; }
  counts=$(sed -n 's/^ngram *[0-9]*= *//p' "$out/model.arpa" | tr '\n' ' ' | sed 's/ $//')
  perplexity=$("$build/querymodel" -s "$out/model.arpa" "$out/exodus.tok" 2>/dev/null |
    awk '/including OOVs/ { print $NF }')
  echo "| $label | $counts | $perplexity | $(awk '{ print $1 + $2 }' "$out/time") |"
}
genesis_row none cp "$genesis" "$out/model.arpa"
for threshold in 1e-6 1e-5 3e-5 1e-4; do
  genesis_row "prunemodel --threshold $threshold" "$build/prunemodel" -n --threshold $threshold "$genesis" "$out/model.arpa"
  genesis_row "prune-lm --threshold=$threshold" $prune_lm --threshold=$threshold "$genesis" "$out/model.arpa"
done
rm -f "$out/model.arpa" "$out/model.probing" "$out/model.qtrie" "$out/log" "$out/unpruned.arpa" "$out"/time* \
  "$out/exodus.tok"
