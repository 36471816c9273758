#!/usr/bin/env bash
# Start-up cost of increment-demo in each of its links, beside /bin/true and
# a static C program that makes only the same two write(2) calls
# (bench/two_writes.c). It reports; it does not judge. It prints a Markdown
# table, HACKING.md's, with the machine and the date.
#
# - instructions: counted by the CPU (perf stat, user and kernel, with page
#   faults) where the kernel gives perf its counters: the mean of many runs
#   under env -i, in rounds taken in turn with /bin/true's. Where it gives
#   none, callgrind counts user-space instructions only, once (its count does
#   not vary), and the kernel and fault columns say "not measured";
#   /bin/true's count then includes the library valgrind preloads into every
#   dynamic program, which flatters a static program.
# - wall: hyperfine's median time over /bin/true's, in rounds of alternating order.
# - the ratios to /bin/true are the median over the rounds, with the range the
#   rounds spanned in brackets: the spread this machine showed.
# - peak RSS (median of several runs), the system calls strace sees (execve
#   and exit_group included), and the file size, as built and stripped.
#
# Each build is made in a scratch directory outside the source tree and
# measured as installed (cmake --install); each row is labelled with the link
# readelf finds in the program it measured, and each program must write
# tests/expected_output.txt's bytes.
#
# Needs the tools tools.txt gives the bench, and strace, readelf and strip.
#
# usage: startup.sh [--quick] [--data FILE]
#   --quick       as CI checks the bench: each link built, labelled from its
#                 program and checked, with its system calls and sizes, which
#                 do not vary; nothing timed or counted, as too few runs would
#                 give figures that mean nothing
#   --data FILE   also writes each program's figures to FILE as data, a row a
#                 line, tab-separated: the link readelf finds (or the row's
#                 name, for the others), then the file's and the stripped
#                 file's bytes
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

table_header() {
    if $quick; then
        echo "| | system calls | file | stripped |"
        echo "|---|---:|---:|---:|"
        return
    fi
    echo "| | user instructions | × \`/bin/true\` | user + kernel × \`/bin/true\` | page faults | wall × \`/bin/true\` | peak RSS | system calls | file | stripped |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
}
rounds=10
perf_runs=30 # a round's, for each program
wall_runs=100
warmup=20
rss_runs=9
data=/dev/null
quick=false
while (($# > 0)); do
    case $1 in
    --quick) quick=true ;;
    --data) data=${2:?startup.sh: --data needs a file} && shift ;;
    *) echo "usage: startup.sh [--quick] [--data FILE]" >&2 && exit 2 ;;
    esac
    shift
done
: >"$data"

# A tool, with its Debian package from tools.txt.
# shellcheck source=tools.sh
. tools.sh
need() {
    command -v "$1" >/dev/null && return
    package=$(listed_package "$(basename "$1")") || package="not in tools.txt"
    echo "startup.sh: needs $1 (Debian: $package)" >&2
    exit 1
}
$quick || need hyperfine
need strace
$quick || need /usr/bin/time
need strip
need readelf
need cc

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

counter=none
if $quick; then
    :
elif command -v perf >/dev/null &&
    perf stat -x, -e instructions:u,instructions:k true 2>&1 >/dev/null | grep -q '^[0-9]'; then
    counter=perf
else
    if command -v perf >/dev/null; then
        echo "startup.sh: the kernel gives perf no counters here; counting with callgrind instead" >&2
    fi
    command -v valgrind >/dev/null || {
        echo "startup.sh: needs valgrind (Debian: valgrind) to count instructions where perf cannot" >&2
        exit 1
    }
    counter=callgrind
fi

# Prints "user kernel page-faults" for one program: perf's means over RUNS
# runs (perf -x, prints "count,unit,event,..." lines), or callgrind's count
# with the others 0.
count() {
    local program=$1 runs=$2
    if [[ $counter == perf ]]; then
        env -i "$(command -v perf)" stat -x, -r "$runs" \
            -e instructions:u,instructions:k,page-faults "$program" 2>"$scratch/perf" >/dev/null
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

# The median of the numbers on stdin, then their least and greatest.
median_and_range() {
    sort -g | awk '{ v[NR] = $1 }
        END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%.2f %.2f %.2f\n", m, v[1], v[NR] }'
}

# Prints "user kernel faults" (means over the rounds) for PROGRAM, then to
# "$scratch/user_ratios" and "$scratch/total_ratios" each round's ratio to
# /bin/true's, counted in turn: the kernel's share drifts as the machine
# works, so both are measured under the same drift.
count_beside_true() {
    local round mine theirs n=$rounds
    [[ $counter == perf ]] || n=1
    : >"$scratch/user_ratios"
    : >"$scratch/total_ratios"
    for ((round = 0; round < n; round++)); do
        mine=$(count "$1" "$perf_runs")
        theirs=$(count /bin/true "$perf_runs")
        echo "$mine $theirs"
    done | awk -v users="$scratch/user_ratios" -v totals="$scratch/total_ratios" '
        { u += $1; k += $2; f += $3
          print $1 / $4 > users
          if ($5 + $4 > 0) print ($1 + $2) / ($4 + $5) > totals }
        END { printf "%d %d %d\n", u / NR, k / NR, f / NR }'
}

# Each round's ratio of PROGRAM's median wall time to /bin/true's. hyperfine
# runs one command's runs after the other's, and the machine's speed drifts
# meanwhile, so the rounds alternate the order.
wall_ratios() {
    local round first second
    for ((round = 0; round < rounds; round++)); do
        if ((round % 2 == 0)); then
            first=$1 second=/bin/true
        else
            first=/bin/true second=$1
        fi
        hyperfine -N --warmup "$warmup" --runs "$wall_runs" \
            --export-csv "$scratch/wall.csv" "$first" "$second" >/dev/null 2>&1
        awk -F, -v flip=$((round % 2)) 'NR == 2 { a = $4 } NR == 3 { b = $4 }
            END { print flip ? b / a : a / b }' "$scratch/wall.csv"
    done
}

median_peak_rss_mib() {
    for _ in $(seq "$rss_runs"); do
        /usr/bin/time -f %M "$1" 2>&1 >/dev/null
    done | sort -n | awk -v n="$rss_runs" 'NR == int((n + 1) / 2) { printf "%.1f MiB", $1 / 1024 }'
}

system_calls() {
    strace -f -qq -o "$scratch/trace" "$1" >/dev/null
    grep -vc ' +++ ' "$scratch/trace"
}

# Bytes in kB or MB, as the table gives them.
size() {
    awk -v b="$1" 'BEGIN { if (b >= 1e6) printf "%.1f MB", b / 1e6; else printf "%d kB", b / 1e3 + 0.5 }'
}

# A count with its thousands grouped: 92,260.
grouped() {
    printf '%s\n' "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta'
}

# A median ratio with its range: 0.91 (0.88–0.95).
ratio_cell() {
    read -r median low high < <(median_and_range <"$1")
    if [[ $low == "$high" ]]; then
        echo "$median"
    else
        echo "$median ($low–$high)"
    fi
}

# row NAME PROGRAM [KEY]: the table's row for PROGRAM, and its data under
# KEY (NAME by default).
row() {
    local name=$1 program=$2 key=${3:-$1} user faults
    if $quick; then
        strip -o "$scratch/stripped" "$program"
        printf '| %s | %s | %s | %s |\n' "$name" "$(system_calls "$program")" \
            "$(size "$(stat -L -c %s "$program")")" "$(size "$(stat -c %s "$scratch/stripped")")"
        printf '%s\t%s\t%s\n' "$key" "$(stat -L -c %s "$program")" "$(stat -c %s "$scratch/stripped")" >>"$data"
        return
    fi
    read -r user _ faults < <(count_beside_true "$program")
    local user_ratio total_ratio=- faults_shown=-
    user_ratio=$(ratio_cell "$scratch/user_ratios")
    if [[ $counter == perf ]]; then
        total_ratio=$(ratio_cell "$scratch/total_ratios") faults_shown=$faults
    else
        total_ratio="not measured" faults_shown="not measured"
    fi
    wall_ratios "$program" >"$scratch/wall_ratios"
    strip -o "$scratch/stripped" "$program"
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$name" \
        "$(grouped "$user")" "$user_ratio" "$total_ratio" "$faults_shown" \
        "$(ratio_cell "$scratch/wall_ratios")" "$(median_peak_rss_mib "$program")" \
        "$(system_calls "$program")" "$(size "$(stat -L -c %s "$program")")" \
        "$(size "$(stat -c %s "$scratch/stripped")")"
    printf '%s\t%s\t%s\n' "$key" "$(stat -L -c %s "$program")" "$(stat -c %s "$scratch/stripped")" >>"$data"
}

# How PROGRAM is linked, as readelf sees it: no interpreter is a static-pie;
# an interpreter with no shared C++ library, the runtime linked in.
link_of() {
    LC_ALL=C readelf --wide --program-headers --dynamic "$1" >"$scratch/readelf"
    if ! grep -q INTERP "$scratch/readelf"; then
        echo static-pie
    elif grep -qE 'NEEDED.*\[lib(std)?c\+\+\.so' "$scratch/readelf"; then
        echo shared
    else
        echo static-runtime
    fi
}

# The program writes the bytes the tests hold it to.
check_output() {
    "$1" | cmp -s tests/expected_output.txt - ||
        { echo "startup.sh: $1 does not write tests/expected_output.txt" >&2; exit 1; }
}

# A build configured with the link LINK, installed as a user installs it.
build() {
    local link=$1 build=$scratch/build-$1
    { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DINCREMENT_DEMO_LINK="$link" && cmake --build "$build" &&
        cmake --install "$build" --prefix "$scratch/$link"; } >"$scratch/log" 2>&1 ||
        { cat "$scratch/log" >&2; exit 1; }
    check_output "$scratch/$link/bin/increment-demo"
}

# The default build, then each other link by name, as the build lists them.
build auto
cache=$scratch/build-auto/CMakeCache.txt
chosen=$(sed -n 's/^INCREMENT_DEMO_LINK_USED:INTERNAL=//p' "$cache")
links=$(sed -n 's/^INCREMENT_DEMO_LINK-STRINGS:INTERNAL=//p' "$cache" | tr ';' '\n' |
    grep -vx -e auto -e "$chosen")
[[ -n $links ]] || { echo "startup.sh: the build lists no other links" >&2; exit 1; }
for link in $links; do
    build "$link"
done
cc -O2 -static-pie -o "$scratch/two_writes" bench/two_writes.c
check_output "$scratch/two_writes"
default=$(link_of "$scratch/auto/bin/increment-demo")

compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$scratch/build-auto/CMakeCache.txt")
echo "Measured on $(date +%F), $(uname -sr) on $(uname -m)," \
    "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), with $("$compiler" --version | head -n 1)."
echo
table_header
row "$default (default)" "$scratch/auto/bin/increment-demo" "$default"
for link in $links; do
    row "$(link_of "$scratch/$link/bin/increment-demo")" "$scratch/$link/bin/increment-demo"
done
row "two \`write\` calls, C $(link_of "$scratch/two_writes")" "$scratch/two_writes"
row "\`/bin/true\`" /bin/true
echo
if $quick; then
    echo "Quick: each link built, labelled from its program and checked; nothing timed or counted."
elif [[ $counter == perf ]]; then
    echo "Instructions and page faults: perf stat, the mean of $((rounds * perf_runs)) runs under env -i, in $rounds rounds taken in turn with \`/bin/true\`'s."
else
    echo "User-space instructions: callgrind, under env -i; the kernel gives perf no counters here, so the kernel and page-fault columns are not measured, and \`/bin/true\`'s count includes the library valgrind preloads into a dynamic program."
fi
$quick || echo "Wall: the median time over \`/bin/true\`'s in $rounds rounds of $wall_runs runs each, in alternating order (hyperfine). A ratio is the median of its rounds, with their range in brackets. RSS: the median of $rss_runs runs."
