#!/usr/bin/env bash
# Start-up cost of increment-demo in each of its links, beside /bin/true:
# user-space instructions counted by callgrind (the same on every run), the
# median peak resident set size of several runs, the system calls strace sees
# (execve and exit_group included) and the file size. It reports; it does not
# judge.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in valgrind strace /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "startup.sh: needs $tool" >&2; exit 1; }
done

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

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

system_calls() {
    strace -f -qq -o "$scratch/trace" "$1" >/dev/null
    grep -vc ' +++ ' "$scratch/trace"
}

true_instructions=$(instructions /bin/true)

row() {
    local name=$1 program=$2 count
    count=$(instructions "$program")
    printf '%-30s %12s %6.2f %12s %8s %12s\n' "$name" "$count" \
        "$(awk -v a="$count" -v b="$true_instructions" 'BEGIN { print a / b }')" \
        "$(median_peak_rss_kib "$program")" "$(system_calls "$program")" \
        "$(stat -L -c %s "$program")"
}

printf '%-30s %12s %6s %12s %8s %12s\n' "" instructions "x true" "peak RSS KiB" syscalls "file bytes"
for link in static-pie static-runtime shared; do
    build=build-bench-$link
    { cmake -S . -B "$build" -DBUILD_TESTING=OFF -DINCREMENT_DEMO_LINK="$link" &&
        cmake --build "$build"; } >"$scratch/log" 2>&1 || { cat "$scratch/log" >&2; exit 1; }
    row "increment-demo $link" "$build/increment-demo"
done
row /bin/true /bin/true
