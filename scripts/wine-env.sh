# Sourced by the scripts: a quiet Wine with a private prefix (created on first use).
export WINEDEBUG=-all
export LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml="
kelv_wine_prefix() {
    # kelv_wine_prefix DIR: make DIR a ready Wine prefix and export WINEPREFIX.
    export WINEPREFIX=$1
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$WINEPREFIX"
        wineboot -i >/dev/null 2>&1 || true
        wineserver -w
    fi
}
