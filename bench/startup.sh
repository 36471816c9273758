#!/usr/bin/env bash
# Start-up cost of increment-demo, in its default build, beside /bin/true:
# user-space instructions counted by callgrind (the same on every run) and
# peak resident set size (the median of several runs). It reports; it does
# not judge.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in valgrind /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "startup.sh: needs $tool" >&2; exit 1; }
done

build=build-bench
cmake -S . -B "$build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" >/dev/null
program=$build/increment-demo
runs=9

instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
        sed -n 's/.*Collected : //p'
}

median_peak_rss_kib() {
    for _ in $(seq "$runs"); do
        /usr/bin/time -f %M "$1" 2>&1 >/dev/null
    done | sort -n | sed -n "$(((runs + 1) / 2))p"
}

demo_instructions=$(instructions "$program")
true_instructions=$(instructions /bin/true)

printf '%-16s %14s %14s\n' "" instructions "peak RSS KiB"
printf '%-16s %14s %14s\n' increment-demo "$demo_instructions" "$(median_peak_rss_kib "$program")"
printf '%-16s %14s %14s\n' /bin/true "$true_instructions" "$(median_peak_rss_kib /bin/true)"
awk -v a="$demo_instructions" -v b="$true_instructions" \
    'BEGIN { printf "instructions, increment-demo / true: %.2f\n", a / b }'
