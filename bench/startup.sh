#!/usr/bin/env bash
# Start-up cost of increment-demo in each of its links, beside /bin/true and
# a static C program that makes only the same two write(2) calls
# (bench/two_writes.c). It reports; it does not judge.
#
# - instructions: counted by the CPU (perf stat, user and kernel, with page
#   faults) where the kernel allows it, the mean of many runs under env -i,
#   taken in rounds in turn with /bin/true's for the ratios; else counted by
#   callgrind, user space only, where /bin/true's count also includes the
#   library valgrind preloads into every dynamic program;
# - wall: hyperfine's median time over /bin/true's, in alternating rounds;
# - peak RSS (median of several runs), the system calls strace sees (execve
#   and exit_group included), and the file size, as built and stripped.
#
# Each build is measured as installed (cmake --install).
#
# Needs: linux-perf (or valgrind), hyperfine, strace, time, and a C compiler.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in hyperfine strace /usr/bin/time cc; do
    command -v "$tool" >/dev/null || { echo "startup.sh: needs $tool" >&2; exit 1; }
done

perf_runs=300
wall_runs=1000
wall_rounds=10
rss_runs=9

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

perf=$(command -v perf || true)
if [[ -n $perf ]] &&
    "$perf" stat -x, -e instructions:u,instructions:k true 2>&1 >/dev/null | grep -q '^[0-9]'; then
    counter=perf
else
    command -v valgrind >/dev/null || { echo "startup.sh: needs perf or valgrind" >&2; exit 1; }
    counter=callgrind
fi

# Prints "user kernel page-faults" for one program: perf's means over
# RUNS runs (perf -x, prints "count,unit,event,..." lines), or callgrind's
# count.
count() {
    local program=$1 runs=$2
    if [[ $counter == perf ]]; then
        env -i "$perf" stat -x, -r "$runs" -e instructions:u,instructions:k,page-faults \
            "$program" 2>"$scratch/perf" >/dev/null
        awk -F, '
            $3 ~ /^instructions:u/ { user = $1 }
            $3 ~ /^instructions:k/ { kernel = $1 }
            $3 ~ /^page-faults/ { faults = $1 }
            END { printf "%d %d %d\n", user, kernel, faults }' "$scratch/perf"
    else
        env -i "$(command -v valgrind)" --tool=callgrind --callgrind-out-file=/dev/null \
            "$program" 2>"$scratch/callgrind" >/dev/null
        printf '%s 0 0\n' "$(sed -n 's/.*Collected : //p' "$scratch/callgrind")"
    fi
}

# Prints "user kernel page-faults true-user true-kernel" for PROGRAM and
# /bin/true, counted in turn in rounds: the kernel's share drifts as the
# machine works, so both are measured under the same drift.
count_beside_true() {
    local rounds=5 round sums="0 0 0 0 0" mine theirs
    for ((round = 0; round < rounds; round++)); do
        mine=$(count "$1" $((perf_runs / rounds)))
        theirs=$(count /bin/true $((perf_runs / rounds)))
        sums=$(awk -v s="$sums" -v m="$mine" -v t="$theirs" 'BEGIN {
            split(s, a); split(m, b); split(t, c)
            printf "%d %d %d %d %d", a[1] + b[1], a[2] + b[2], a[3] + b[3], a[4] + c[1], a[5] + c[2] }')
    done
    awk -v s="$sums" -v n="$rounds" 'BEGIN { split(s, a)
        printf "%d %d %d %d %d\n", a[1] / n, a[2] / n, a[3] / n, a[4] / n, a[5] / n }'
}

# PROGRAM's wall time over /bin/true's. hyperfine runs one command's runs
# after the other's, and the machine's speed drifts meanwhile, so it runs
# short rounds in alternating order and prints the median of the rounds'
# ratios of median times.
wall_ratio() {
    local round
    for ((round = 0; round < wall_rounds; round++)); do
        if ((round % 2 == 0)); then
            set -- "$1" /bin/true
        else
            set -- /bin/true "$1"
        fi
        hyperfine -N --warmup 20 --runs $((wall_runs / wall_rounds)) \
            --export-csv "$scratch/wall.csv" "$1" "$2" >/dev/null 2>&1
        awk -F, -v flip=$((round % 2)) 'NR == 2 { a = $4 } NR == 3 { b = $4 }
            END { print flip ? b / a : a / b }' "$scratch/wall.csv"
        if ((round % 2 == 1)); then
            set -- "$2" "$1"
        fi
    done | sort -g | awk '{ r[NR] = $1 } END { printf "%.2f\n", NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }'
}

median_peak_rss_kib() {
    for _ in $(seq "$rss_runs"); do
        /usr/bin/time -f %M "$1" 2>&1 >/dev/null
    done | sort -n | sed -n "$(((rss_runs + 1) / 2))p"
}

system_calls() {
    strace -f -qq -o "$scratch/trace" "$1" >/dev/null
    grep -vc ' +++ ' "$scratch/trace"
}

stripped_size() {
    strip -o "$scratch/stripped" "$1"
    stat -c %s "$scratch/stripped"
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'
}

row() {
    local name=$1 program=$2 user kernel faults true_user true_kernel
    read -r user kernel faults true_user true_kernel < <(count_beside_true "$program")
    local kernel_shown=- total=- faults_shown=- ratio_total=-
    if [[ $counter == perf ]]; then
        kernel_shown=$kernel faults_shown=$faults total=$((user + kernel))
        ratio_total=$(ratio "$total" $((true_user + true_kernel)))
    fi
    printf '%-34s %10s %10s %10s %7s %7s %6s %6s %8s %8s %10s %10s\n' "$name" \
        "$user" "$kernel_shown" "$total" "$(ratio "$user" "$true_user")" "$ratio_total" \
        "$faults_shown" "$(wall_ratio "$program")" "$(median_peak_rss_kib "$program")" \
        "$(system_calls "$program")" "$(stat -L -c %s "$program")" "$(stripped_size "$program")"
}

if [[ $counter == perf ]]; then
    echo "Instructions and page faults counted by the CPU: perf stat, mean of $perf_runs runs under env -i, in turn with /bin/true."
else
    echo "Instructions counted by callgrind, user space only: /bin/true's count includes valgrind's preload."
fi
echo "Wall: median time over /bin/true's, the median of $wall_rounds rounds of $((wall_runs / wall_rounds)) runs each (hyperfine). RSS: median of $rss_runs runs."
printf '%-34s %10s %10s %10s %7s %7s %6s %6s %8s %8s %10s %10s\n' "" "user" "kernel" "total" \
    "u/true" "t/true" "faults" "wall" "RSS KiB" syscalls "bytes" "stripped"

# The default build, then the other links by name, each installed as a user
# installs it. Each row is labelled with the link its build has in force.
for link in auto static-runtime shared; do
    build=build-bench-$link
    { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DINCREMENT_DEMO_LINK="$link" && cmake --build "$build" &&
        cmake --install "$build" --prefix "$scratch/$link"; } >"$scratch/log" 2>&1 ||
        { cat "$scratch/log" >&2; exit 1; }
    used=$(sed -n 's/^INCREMENT_DEMO_LINK_USED:INTERNAL=//p' "$build/CMakeCache.txt")
    label="increment-demo $used"
    [[ $link == auto ]] && label+=" (default)"
    row "$label" "$scratch/$link/bin/increment-demo"
done

# The same bytes as the default build, written in 1 MiB blocks rather than
# the small writes of the linker and cmake --install: the page cache then
# holds the file in large folios, which the kernel maps at less cost.
dd if="$scratch/auto/bin/increment-demo" of="$scratch/copied" bs=1M status=none
chmod +x "$scratch/copied"
row "the default, copied in 1 MiB writes" "$scratch/copied"

cc -O2 -static-pie -o "$scratch/two_writes" bench/two_writes.c
row "two write(2) calls, C static-pie" "$scratch/two_writes"
row /bin/true /bin/true
