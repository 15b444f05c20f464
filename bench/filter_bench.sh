#!/bin/sh
# Filtering benchmark: filtermodel on an order-5 model of the King James
# Version and the World English Bible (estimatemodel, unpruned; texts as
# bench/make_models.sh makes them), cut to its 5 000 most frequent words,
# and --per-line over 1 000 verses (every 68th), as ARPA and as tries.  Each
# run is timed by GNU time (wall and processor seconds, peak resident
# memory); the n-grams and bytes of input and outputs are printed beside.
# Usage: [BUILD_DIR=dir] bench/filter_bench.sh [OUT_DIR]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-"$root/build-bench"}
out=${1:-/tmp/quarn_filter_bench}
mkdir -p "$out"

have_tools() {
  command -v bible > /dev/null && command -v diatheke > /dev/null && [ -x /usr/bin/time ] &&
    diatheke -b system -k modulelist | grep -q engWEB2015eb
}
have_tools || apt-get install -y bible-kjv sword-text-web diatheke time > /dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" --target estimatemodel filtermodel -j2 > /dev/null

[ -s "$out/kjv.tok" ] || bible gen1:1-rev22:21 | python3 "$root/bench/bible_corpus.py" kjv > "$out/kjv.tok"
[ -s "$out/web.tok" ] || diatheke -b engWEB2015eb -f plain -k "Gen 1:1-Rev 22:21" |
  python3 "$root/bench/bible_corpus.py" sword > "$out/web.tok"
[ -s "$out/bible5.arpa" ] || cat "$out/kjv.tok" "$out/web.tok" | "$build/estimatemodel" -n -o 5 "$out/bible5.arpa" 2> /dev/null
cat "$out/kjv.tok" "$out/web.tok" | tr -s ' ' '\n' | sort | uniq -c | sort -k1,1nr -k2 | head -5000 |
  awk '{ print $2 }' > "$out/words5000"
cat "$out/kjv.tok" "$out/web.tok" | awk 'NR % 68 == 0' | head -1000 > "$out/verses1000"

cpu() { lscpu | sed -n "s/^$1: *//p"; }
echo "Machine: $(cpu 'Model name'), $(nproc) cores; L2 $(cpu 'L2 cache'), L3 $(cpu 'L3 cache'); $(date -u +%F); load $(cut -d' ' -f1 /proc/loadavg)"
ngrams() { sed -n 's/^ngram *[0-9]*= *//p' "$1" | awk '{ n += $1 } END { print n }'; }
mb() { du -sb "$1" | awk '{ printf "%.1f", $1 / 1e6 }'; }
echo "Input: bible5.arpa, $(ngrams "$out/bible5.arpa") n-grams, $(mb "$out/bible5.arpa") MB"
echo
echo "| run | wall s | processor s | peak MiB | output n-grams | output MB |"
echo "|---|---:|---:|---:|---:|---:|"
# run NAME OUTPUT ARGUMENTS...: one timed filtermodel run and its row (the
# n-grams counted in ARPA outputs only).
run() {
  name=$1 output=$2
  shift 2
  rm -rf "$output"
  /usr/bin/time -f '%e %U %S %M' -o "$out/time" "$build/filtermodel" -n "$@" "$output"
  read -r wall user system peak < "$out/time"
  case $* in
    *--binary*) kept=binary ;;
    *) kept=$(find "$output" -type f -exec sed -n 's/^ngram *[0-9]*= *//p' {} + | awk '{ n += $1 } END { print n }') ;;
  esac
  echo "| $name | $wall | $(echo "$user $system" | awk '{ print $1 + $2 }') | $((peak / 1024)) | $kept | $(mb "$output") |"
}
run "5 000 words, ARPA" "$out/bible5-5000.arpa" "$out/words5000" "$out/bible5.arpa"
run "5 000 words, ARPA, -S 10M" "$out/bible5-5000s.arpa" -S 10M "$out/words5000" "$out/bible5.arpa"
run "5 000 words, trie" "$out/bible5-5000.trie" --binary trie "$out/words5000" "$out/bible5.arpa"
run "--per-line, 1 000 verses, ARPA" "$out/verses-arpa" --per-line "$out/verses1000" "$out/bible5.arpa"
run "--per-line, 1 000 verses, trie" "$out/verses-trie" --binary trie --per-line "$out/verses1000" "$out/bible5.arpa"
