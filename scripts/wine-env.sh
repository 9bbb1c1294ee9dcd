# Sourced: a throw-away Wine prefix whose server and helpers run detached, so that capturing
# a Wine program's output does not wait for them.
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX_OVERRIDE:-$(mktemp -d /tmp/avi-wine.XXXXXX)}"
export WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p10 </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
wine_cleanup() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  case "$WINEPREFIX" in /tmp/avi-wine.*) rm -rf "$WINEPREFIX" ;; esac
}
