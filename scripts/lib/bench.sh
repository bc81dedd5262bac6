# Sourced by the bench scripts: the release build, a work folder, one timer and peak memory.
# The caller sets `root` to the checkout.
#
# Time is taken by bash itself: wall time from $EPOCHREALTIME (microseconds, no process started
# to read a clock) and CPU time (user + system) from the `times` builtin, which sums what the
# shell's finished children used, as the kernel accounts it for each process waited for. Peak
# resident memory comes from GNU time (`/usr/bin/time -f %M`, Debian package time, installed by
# scripts/setup.sh).

# kelv_release_build TARGET...: configures the release preset (build/rel: native, Release,
# linked statically as the shipped programs are) and builds the targets named; sets $rel.
kelv_release_build() {
    rel=$root/build/rel
    echo "== building $* (release preset, $rel)"
    (cd "$root" && cmake --preset release >/dev/null &&
        cmake --build --preset release --target "$@" >/dev/null)
}

# kelv_work_dir NAME: a fresh folder /tmp/NAME.XXXXXX in $work, removed when the script ends.
# kelv_at_exit COMMAND: one more command to run when the script ends (the work folder's removal
# stays last).
kelv_exit_commands=()
kelv_at_exit() { kelv_exit_commands+=("$1"); }
kelv_on_exit() {
    local c
    for c in "${kelv_exit_commands[@]}"; do eval "$c" || true; done
    [ -z "${kelv_work_path:-}" ] || rm -rf "$kelv_work_path"
}
kelv_work_dir() {
    work=$(mktemp -d "/tmp/$1.XXXXXX")
    kelv_work_path=$work
}

# kelv_machine: cores, processor and load average, the figures' setting.
kelv_machine() {
    local model
    model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
    echo "$(nproc) cores (${model:-unknown processor}), load $(cut -d' ' -f1-3 /proc/loadavg)"
}

# kelv_children_cpu_us: sets kelv_cpu_now to the CPU time (microseconds) the shell's finished
# children have used so far. Read in bash alone, no command substitution: a process started to
# read it would count itself.
kelv_children_cpu_us() {
    local self user sys
    # `times` prints the shell's own times, then its children's: "0m1.250s 0m0.031s".
    times >"$kelv_times_file"
    { read -r self; read -r user sys; } <"$kelv_times_file"
    kelv_us "$user"
    kelv_cpu_now=$kelv_us
    kelv_us "$sys"
    kelv_cpu_now=$((kelv_cpu_now + kelv_us))
}
kelv_us() {  # 1m2.345s -> kelv_us=62345000
    local m=${1%%m*} s=${1#*m}
    s=${s%s}
    kelv_us=$(((m * 60 + 10#${s%.*}) * 1000000 + 10#${s#*.} * 1000))
}
kelv_ms() {  # VAR MICROSECONDS: VAR = milliseconds with three decimals
    printf -v "$1" '%d.%03d' $(($2 / 1000)) $(($2 % 1000))
}
kelv_times_file=$(mktemp /tmp/kelv_times.XXXXXX)
trap kelv_on_exit EXIT
kelv_at_exit 'rm -f "$kelv_times_file"'

# kelv_time CMD...: runs CMD once (a program or a shell function), its output where the
# caller's goes. Sets kelv_wall_us and kelv_cpu_us, kelv_wall_ms and kelv_cpu_ms (three
# decimals) and kelv_status.
kelv_time() {
    local start end cpu0
    kelv_children_cpu_us
    cpu0=$kelv_cpu_now
    start=${EPOCHREALTIME/./}
    kelv_status=0
    "$@" || kelv_status=$?
    end=${EPOCHREALTIME/./}
    kelv_children_cpu_us
    kelv_wall_us=$((end - start))
    kelv_cpu_us=$((kelv_cpu_now - cpu0))
    kelv_ms kelv_wall_ms $kelv_wall_us
    kelv_ms kelv_cpu_ms $kelv_cpu_us
}

# kelv_best RUNS CMD...: RUNS runs of CMD, output dropped. Sets kelv_best_wall_ms and
# kelv_best_cpu_ms (the shortest of each) and kelv_total_wall_ms and kelv_total_cpu_ms.
kelv_best() {
    local runs=$1 i bw= bc= tw=0 tc=0
    shift
    for ((i = 0; i < runs; i++)); do
        kelv_time "$@" >/dev/null 2>&1
        if [ -z "$bw" ] || [ "$kelv_wall_us" -lt "$bw" ]; then bw=$kelv_wall_us; fi
        if [ -z "$bc" ] || [ "$kelv_cpu_us" -lt "$bc" ]; then bc=$kelv_cpu_us; fi
        tw=$((tw + kelv_wall_us))
        tc=$((tc + kelv_cpu_us))
    done
    kelv_ms kelv_best_wall_ms "$bw"
    kelv_ms kelv_best_cpu_ms "$bc"
    kelv_ms kelv_total_wall_ms "$tw"
    kelv_ms kelv_total_cpu_ms "$tc"
}

# kelv_peak CMD...: kelv_time of one run of the program CMD under GNU time, which also gives
# its peak resident memory in kelv_peak_kib (the time figures then include GNU time's own start,
# about a millisecond).
kelv_peak() {
    local peak_file=$kelv_times_file.peak
    kelv_time /usr/bin/time -f %M -o "$peak_file" "$@"
    # GNU time writes a line of its own first when the command failed or was stopped.
    kelv_peak_kib=$(tail -n 1 "$peak_file" 2>/dev/null || true)
    rm -f "$peak_file"
}

[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time: bash scripts/setup.sh)" >&2; exit 1; }
