# Sourced by the scripts: a quiet Wine with a private prefix (created on first use).
export WINEDEBUG=-all
export LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml="
kelv_wine_prefix() {
    # kelv_wine_prefix DIR: make DIR a ready Wine prefix and export WINEPREFIX. When
    # KELV_WINE_TEMPLATE names a ready prefix (kelv_wine_template), DIR is a copy of it, which
    # takes a second where creating a prefix takes 10 to 20.
    export WINEPREFIX=$1
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        if [ -n "${KELV_WINE_TEMPLATE:-}" ] && [ -f "$KELV_WINE_TEMPLATE/system.reg" ]; then
            rm -rf "$WINEPREFIX"
            mkdir -p "$(dirname "$WINEPREFIX")"
            cp -a "$KELV_WINE_TEMPLATE" "$WINEPREFIX"
        else
            mkdir -p "$WINEPREFIX"
            wineboot -i >/dev/null 2>&1 || true
            wineserver -w
        fi
    fi
}
kelv_wine_template() {
    # kelv_wine_template DIR: make DIR a fresh prefix that no program runs in, and export
    # KELV_WINE_TEMPLATE, so that every prefix kelv_wine_prefix makes after it (in this shell
    # and the tests it starts) is a copy of it. Its server has ended, so the copies hold its
    # registry as written.
    local saved=${WINEPREFIX:-}
    unset KELV_WINE_TEMPLATE
    if [ ! -f "$1/system.reg" ]; then
        rm -rf "$1"
    fi
    kelv_wine_prefix "$1"
    WINEPREFIX=$1 wineserver -w
    export KELV_WINE_TEMPLATE=$1
    if [ -n "$saved" ]; then
        export WINEPREFIX=$saved
    else
        unset WINEPREFIX
    fi
}
kelv_wine_stderr() {
    # kelv_wine_stderr FILE: prints what FILE, a Wine run's standard error, holds but the lines
    # glibc's dynamic loader writes when a Linux process of Wine ends while another of its
    # threads still loads or unloads a library ("Inconsistency detected by ld.so: dl-fini.c:
    # ..."): no Windows program writes such a line, and the run's output, exit status and
    # findings are checked on their own. Each line left out is named in the file that
    # KELV_WINE_NOTES names (scripts/test.sh prints it at the end), or on standard error.
    local file=$1 line
    [ -s "$file" ] || return 0
    while IFS= read -r line || [ -n "$line" ]; do
        if [[ $line == "Inconsistency detected by ld.so: dl-fini.c: "* ]]; then
            printf 'note: %s: a Wine process ended with glibc'"'"'s loader message: %s\n' \
                "$file" "$line" >>"${KELV_WINE_NOTES:-/dev/stderr}"
        else
            printf '%s\n' "$line"
        fi
    done <"$file"
}
