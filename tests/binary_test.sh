#!/bin/sh
# Checks the built program's file and main.cpp's object: their symbols and
# how the program is linked. Symbols are read as either C++ library spells
# them: libc++ keeps its names in an inline namespace, std::__1::cin.
#
# usage: binary_test.sh CASE TOOL FILE [ARGS]
#   symbols NM PROGRAM          both incrementMe overloads are strong global functions
#   unused-code NM PROGRAM      the linker dropped the static C++ library's unused code
#   object-symbols NM OBJECT    main.cpp gives external linkage to nothing else
#   no-input NM OBJECT          main.cpp uses no function that reads input: the
#                               environment, the input streams, stdio or system-call reads
#   no-locale NM OBJECT         main.cpp takes no locale from the environment: no
#                               setlocale, no std::locale by name, no imbue
#   hardening READELF PROGRAM RELOCS
#                               PIE, full RELRO, non-executable stack, and packed
#                               relative relocations (DT_RELR) if RELOCS is packed
#   link READELF PROGRAM LINK   the program's file is linked as LINK, configure's
#                               choice, says: a static-pie has no interpreter and no
#                               shared library; static-runtime an interpreter and
#                               glibc, but not the C++ library; shared, that too
#   sanitized NM OBJECT FLAGS   main.cpp's object calls the runtime of each
#                               sanitizer that the flags' -fsanitize= names
#   fortify CXX on|off flags:FLAGS compile:OPTIONS
#                               a probe compiled with main.cpp's flags and options
#                               gets no warning, and honours the fortify level it
#                               should: that of the flags alone where they set
#                               _FORTIFY_SOURCE, or the hardening is off or the
#                               build unoptimised; else the highest that the
#                               toolchain honours
#   memcheck VALGRIND PROGRAM EXPECTED_OUTPUT
#                               memcheck finds no error or leak in a run
#   stack-protector OBJDUMP OBJECT
#                               some function of main.cpp checks its stack canary
#   hardening-flags OBJDUMP CXX on|off compile:OPTIONS link:OPTIONS READELF
#                               a probe built with the options main.cpp and the
#                               program are given (blanks between) has,
#                               where on and the compiler takes the flag, probed
#                               stack frames, endbr64 markers, the library's
#                               assertions and a stack that cannot execute; and
#                               where off, none that the compiler's own defaults
#                               do not give. Each detector first tells a probe
#                               built with its flag from one built without it.
#        binary_test.sh --list

# shellcheck source=tests/init.sh
. "$(dirname "$0")/init.sh"
needs="awk cmp grep sed"

tool=${2-}
file=${3-}
listing=$work/listing
# libc++'s inline namespace, where there is one.
std='std::(__[a-z0-9]+::)?'

expect_line() {
    grep -qE -- "$1" "$listing" || fail "$2; the listing was:
$(cat "$listing")"
}

case_symbols() {
    require "$tool" nm
    "$tool" -C "$file" >"$listing" || fail "$tool cannot read $file"
    expect_line ' T incrementMe\(int\*\)$' "incrementMe(int*) is not a strong global function"
    expect_line ' T incrementMe\(double\*\)$' "incrementMe(double*) is not a strong global function"
}

case_unused_code() {
    require "$tool" nm
    # The C++ library defines std::locale::global beside the locale code the
    # program does use. Nothing calls it, so --gc-sections drops it; without
    # that, the static-pie is 0.6 MB larger.
    "$tool" -C "$file" >"$listing" || fail "$tool cannot read $file"
    ! grep -qE "${std}locale::global\\(${std}locale const&\\)" "$listing" ||
        fail "unused runtime code is linked in: std::locale::global is in the program"
}

case_object_symbols() {
    require "$tool" nm
    # Strong global definitions only: inline functions from headers are weak (W).
    "$tool" -C --defined-only --extern-only "$file" >"$listing" 2>"$work/err" ||
        fail "$tool cannot read $file: $(cat "$work/err")"
    sed -n 's/^[^ ]* [TDBR] //p' "$listing" | LC_ALL=C sort >"$work/strong"
    printf '%s\n' 'incrementMe(double*)' 'incrementMe(int*)' main >"$work/expected"
    cmp -s "$work/expected" "$work/strong" ||
        fail "strong global symbols are not exactly main and the two overloads:
$(cat "$work/strong")"
}

# What main.cpp's object calls or reads from outside itself, a name a line,
# into $work/used.
used_from_outside() {
    "$tool" -C --undefined-only "$file" >"$listing" 2>"$work/err" ||
        fail "$tool cannot read $file: $(cat "$work/err")"
    sed -n 's/^ *U //p' "$listing" >"$work/used"
    [ -s "$work/used" ] || fail "no undefined symbols in $file: not main.cpp's object?"
}

case_no_input() {
    require "$tool" nm
    # What main.cpp uses, against what reads input: the environment, a file,
    # the input streams, stdio and read(2).
    used_from_outside
    if grep -E -e '^(secure_getenv|getenv|_?_?environ)$' \
        -e "${std}(w?cin|basic_istream|basic_ifstream|basic_filebuf|getline)\\b" \
        -e '^(__isoc[0-9]+_)?[vfs]*scanf$' \
        -e '^(read|readv|pread(64)?|preadv|fread(_unlocked)?|fgets(_unlocked)?|gets)$' \
        -e '^(getc|getchar|fgetc)(_unlocked)?$|^(getline|getdelim|getwc|fgetwc|getwchar)$' \
        -e '^(open|open64|openat|fopen|fopen64)$' "$work/used" >"$work/input"; then
        fail "main.cpp uses what reads input: $(tr '\n' ' ' <"$work/input")"
    fi
}

case_no_locale() {
    require "$tool" nm
    # A static glibc gives std::locale("") the C locale's formatting whatever
    # the environment says, so the program's output cannot show a locale
    # taken from it; what main.cpp calls can, on every build.
    used_from_outside
    if grep -E -e '^(setlocale|newlocale|uselocale)$' \
        -e "${std}locale::(locale\\((char const\\*|${std}basic_string)|global\\()" \
        -e '::imbue\(' "$work/used" >"$work/locale"; then
        fail "main.cpp takes a locale from the environment: $(tr '\n' ' ' <"$work/locale")"
    fi
}

# The program's headers and dynamic section, as readelf lists them.
read_program() {
    "$tool" --wide --file-header --program-headers --dynamic "$file" >"$listing" ||
        fail "$tool cannot read $file"
}

case_hardening() {
    require "$tool" readelf
    relocations=$3
    read_program
    expect_line '^ *Type: +DYN ' "not position-independent (ELF type is not DYN)"
    expect_line '^ *GNU_RELRO ' "no GNU_RELRO segment"
    expect_line '\(FLAGS(_1)?\) .*\bNOW\b' "not linked with BIND_NOW"
    expect_line '^ *GNU_STACK( +[^ ]+){5} +RW +' "the stack is not non-executable"
    if [ "$relocations" = packed ]; then
        expect_line '\(RELR\) ' "relative relocations are not packed (no DT_RELR)"
    fi
}

case_link() {
    require "$tool" readelf
    link=$3
    read_program
    if ! grep -q 'INTERP' "$listing" && ! grep -q '(NEEDED)' "$listing"; then
        shown=static-pie
    elif grep -qE '\(NEEDED\).*\[lib(std)?c\+\+\.so' "$listing"; then
        shown=shared
    elif grep -qE '\(NEEDED\).*\[libc\.so' "$listing"; then
        shown=static-runtime
    else
        fail "$file is linked in no way that the build knows; the listing was:
$(cat "$listing")"
    fi
    [ "$shown" = "$link" ] || fail "configure says the program is linked $link, and its file shows $shown:
$(grep -E 'INTERP|NEEDED' "$listing")"
    echo "$file: $shown"
}

case_sanitized() {
    require "$tool" nm
    used_from_outside
    for sanitizer in $(printf '%s\n' "$3" | tr ' ' '\n' | sed -n 's/^-fsanitize=//p' | tr ',' ' '); do
        case $sanitizer in
        address) runtime=__asan_ ;;
        undefined | float-cast-overflow | float-divide-by-zero) runtime=__ubsan_handle_ ;;
        *) continue ;;
        esac
        grep -q "^$runtime" "$work/used" || fail "main.cpp is not compiled with -fsanitize=$sanitizer: it calls no $runtime*"
        echo "-fsanitize=$sanitizer: main.cpp calls $(grep -c "^$runtime" "$work/used") $runtime* function(s)"
    done
}

# The fortify level that a probe compiled with options "$@" honours:
# glibc's, 0 to 3, empty where the C library has none.
fortify_level() {
    "$cxx" "$@" -dM -E "$work/fortify.cpp" 2>/dev/null | sed -n 's/^#define __USE_FORTIFY_LEVEL //p'
}

case_fortify() {
    cxx=$1 mode=$2
    set -f
    flags=$(printf '%s' "${3#flags:}" | tr ' ' '\n')
    options=$(printf '%s' "${4#compile:}" | tr ' ' '\n')
    printf '#include <cstring>\nint main() { return 0; }\n' >"$work/fortify.cpp"
    # shellcheck disable=SC2086 # an option a line
    "$cxx" $flags $options -c "$work/fortify.cpp" -o "$work/fortify.o" 2>"$work/err" ||
        fail "$cxx cannot compile with main.cpp's flags and options: $(cat "$work/err")"
    [ ! -s "$work/err" ] || fail "main.cpp's flags and options make the compiler warn: $(cat "$work/err")"
    # shellcheck disable=SC2086
    given=$(fortify_level $flags $options)
    # shellcheck disable=SC2086
    optimised=$("$cxx" $flags $options -dM -E "$work/fortify.cpp" | grep -c '^#define __OPTIMIZE__ ')
    case " $flags " in
    *_FORTIFY_SOURCE*) builders=yes ;;
    *) builders=no ;;
    esac
    # shellcheck disable=SC2086 # an option a line
    if [ "$builders" = yes ]; then
        expected=$(fortify_level $flags)
        why="that of the flags, which set it"
    elif [ "$mode" = on ] && [ "$optimised" -gt 0 ]; then
        expected=$(fortify_level $flags -O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
        why="the highest that this toolchain honours"
    else
        expected=$(fortify_level $flags)
        why="that of the flags alone, as the hardening is $mode and the build is optimised: $optimised"
    fi
    set +f
    [ "$given" = "$expected" ] ||
        fail "main.cpp is compiled at fortify level ${given:-none}, and should be at ${expected:-none}, $why; flags: $flags; options: $options"
    echo "fortify level ${given:-none}, $why, and no warning"
}

case_memcheck() {
    require "$tool" valgrind
    limit 60 "$tool" --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=all \
        "$file" >"$work/out" 2>"$listing"
    status=$?
    [ "$status" -ne 99 ] || fail "memcheck found errors:
$(cat "$listing")"
    [ "$status" -eq 0 ] || fail "exit status $status under valgrind: $(cat "$listing")"
    cmp -s "$3" "$work/out" || fail "the output under valgrind differs from $3"
}

case_stack_protector() {
    require "$tool" objdump
    # The canary is read from %fs:0x28 on entry and checked before return; a
    # mismatch calls __stack_chk_fail. The static libc has that function
    # either way, so only main.cpp's own code shows the protection: some
    # function of its object, whichever the compiler gave the canary to.
    # GNU objdump writes the offset as 0x28, llvm-objdump as 40.
    "$tool" -d -r -C --no-show-raw-insn "$file" >"$work/all" 2>"$work/err" ||
        fail "$tool cannot disassemble $file: $(cat "$work/err")"
    awk '/^[0-9a-f]+ <.*>:$/ { name = $0 }
        /%fs:(0x28|40)([^0-9a-fx]|$)/ { canary[name] = 1 }
        /__stack_chk_fail/ { check[name] = 1 }
        END { for (name in canary) if (name in check) print name }' "$work/all" >"$listing"
    [ -s "$listing" ] || fail "no function of $file reads the stack canary and calls __stack_chk_fail:
$(cat "$work/all")"
}

# What a probe compiled with options "$@" has: "probes" where a frame larger
# than a page is probed page by page (-fstack-clash-protection), "markers"
# where functions begin with endbr64 (-fcf-protection), and the hardening
# macros it defines, a line each.
probe_has() {
    "$cxx" -O2 "$@" -c "$work/probe.cpp" -o "$work/probe.o" 2>"$work/err" ||
        fail "$cxx cannot compile the probe with $*: $(cat "$work/err")"
    "$tool" -d --no-show-raw-insn "$work/probe.o" >"$work/code" || fail "$tool cannot read the probe"
    # GNU objdump writes "orq $0x0,(%rsp)", llvm-objdump "movq<TAB>$0, (%rsp)".
    # shellcheck disable=SC2016 # the assembler's $, not the shell's
    ! grep -qE '(or|mov)q?[[:space:]]+\$(0x)?0,[[:space:]]?(0x[0-9a-f]+)?\(%rsp\)' "$work/code" || echo probes
    ! grep -q 'endbr64' "$work/code" || echo markers
    "$cxx" -O2 "$@" -dM -E "$work/probe.cpp" |
        sed -n 's/^#define \(_FORTIFY_SOURCE\|_GLIBCXX_ASSERTIONS\|_LIBCPP_HARDENING_MODE\|_LIBCPP_ENABLE_ASSERTIONS\) .*/\1/p'
}

# The stack of a probe linked with options "$@" and an object that asks for
# an executable one: RW where -z noexecstack is given, else RWE.
probe_stack() {
    "$cxx" "$work/probe.o" "$work/execstack.o" "$@" -o "$work/probe" 2>"$work/err" ||
        fail "$cxx cannot link the probe with $*: $(cat "$work/err")"
    "$readelf" -lW "$work/probe" | awk '$1 == "GNU_STACK" { print $7 }'
}

# detects WITH WITHOUT WORD: a probe built with the option WITH has WORD, and
# one built with WITHOUT has not, where the compiler takes WITH.
detects() {
    "$cxx" "$1" -c "$work/probe.cpp" -o /dev/null 2>/dev/null || return 0
    probe_has "$1" | grep -qx "$3" || fail "the detector of $3 does not find it in a probe built with $1"
    ! probe_has "$2" | grep -qx "$3" || fail "the detector of $3 finds it in a probe built with $2"
}

case_hardening_flags() {
    cxx=$2 mode=$3 readelf=$6
    require "$tool" objdump
    require "$readelf" readelf
    # An option a line, with LINKER: spelled as the compiler driver takes it.
    compile_options=$(printf '%s' "${4#compile:}" | tr ' ' '\n')
    link_options=$(printf '%s' "${5#link:}" | tr ' ' '\n' | sed 's/^LINKER:/-Wl,/')
    cat >"$work/probe.cpp" <<'PROBE'
#include <cstring>
int probe(int n)
{
    volatile char page[65536];
    page[n] = 1;
    return page[n / 2];
}
int main(int argc, char**) { return probe(argc); }
PROBE
    printf '.section .note.GNU-stack,"x",@progbits\n' >"$work/execstack.s"
    "$cxx" -c -x assembler "$work/execstack.s" -o "$work/execstack.o" || fail "$cxx cannot assemble"

    # Each detector tells a probe built with its flag from one without it.
    detects -fstack-clash-protection -fno-stack-clash-protection probes
    detects -fcf-protection=full -fcf-protection=none markers
    detects -D_GLIBCXX_ASSERTIONS -U_GLIBCXX_ASSERTIONS _GLIBCXX_ASSERTIONS
    probe_has >/dev/null
    if [ "$(probe_stack -Wl,-z,noexecstack)" != RW ] || [ "$(probe_stack -Wl,-z,execstack)" != RWE ]; then
        fail "the stack's detector does not tell -z noexecstack from -z execstack"
    fi

    probe_has >"$work/default"
    default_stack=$(probe_stack)
    set -f
    # shellcheck disable=SC2086 # an option a line
    probe_has $compile_options >"$work/given"
    # shellcheck disable=SC2086
    given_stack=$(probe_stack $link_options)
    set +f
    if [ "$mode" = off ]; then
        { cmp -s "$work/default" "$work/given" && [ "$given_stack" = "$default_stack" ]; } ||
            fail "with the hardening off, the build still gives: $(tr '\n' ' ' <"$work/given")stack $given_stack, where the compiler's defaults give: $(tr '\n' ' ' <"$work/default")stack $default_stack; options: $compile_options $link_options"
        return
    fi
    # Each where the compiler takes it, as the build gives it.
    for flag in -fstack-clash-protection:probes -fcf-protection=full:markers; do
        "$cxx" "${flag%:*}" -c "$work/probe.cpp" -o /dev/null 2>/dev/null || continue
        grep -qx "${flag#*:}" "$work/given" || fail "the build does not give ${flag%:*}: no ${flag#*:} in the probe; options: $compile_options"
    done
    grep -qE '^(_GLIBCXX_ASSERTIONS|_LIBCPP_HARDENING_MODE|_LIBCPP_ENABLE_ASSERTIONS)$' "$work/given" ||
        fail "the build turns on no assertions of the C++ library; options: $compile_options"
    [ "$given_stack" = RW ] || fail "the build does not give -z noexecstack: the probe's stack is $given_stack; options: $link_options"
}

run_case "$@"
