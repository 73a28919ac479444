#!/usr/bin/env bash
# One Wine session per display. All Wine programs of a prefix share one
# session (a wineserver and its desktop process), which lingers a few seconds
# after its last program. Windows made in a session that started without a
# display (or on a display that has gone) go nowhere, and a program that
# connects while a session is ending can fail at once. So every step that
# runs Wine programs does it inside a session of its own:
#
#   scripts/wine-session.sh begin        waits until no session of the prefix
#                                        is left, prepares the prefix, and
#                                        starts a persistent server here, on
#                                        this display (or on none)
#   scripts/wine-session.sh end          ends the session and waits until it
#                                        has gone
#   scripts/wine-session.sh run CMD...   begin, CMD, end; CMD's exit status
#
# The prefix is $WINEPREFIX (default ~/.wine); a new or empty folder is
# initialised. The Windows CTest tests use begin and end as their fixture.
set -uo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
prefix=${WINEPREFIX:-$HOME/.wine}
# How long another session of the same prefix may take to end.
settle_seconds=${VEXO_WINE_SETTLE_SECONDS:-120}

wait_for_no_session() {
  # A session started elsewhere (outside Xvfb, or on another Xvfb display)
  # usually ends a few seconds after its last program.
  if ! timeout "$settle_seconds" wineserver -w; then
    echo "wine-session: a Wine session of $prefix is still running after ${settle_seconds} s;" \
      "end it (WINEPREFIX=$prefix wineserver -k) or use another WINEPREFIX" >&2
    return 1
  fi
}

begin() {
  wait_for_no_session || return 1
  mkdir -p "$prefix" || return 1
  # Persistent until `end`: no program of this step can meet a server that
  # is shutting down. The server forks into the background; its output must
  # not hold the caller's pipes open (CTest waits for them).
  wineserver -p </dev/null >/dev/null 2>&1 || { echo "wine-session: wineserver -p failed" >&2; return 1; }
  # Creates or updates the prefix. Without Mono and Gecko (nothing here needs
  # them), so that no installer dialog waits for a click on a display.
  if ! WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i </dev/null >/dev/null 2>&1; then
    echo "wine-session: wineboot -i failed for $prefix" >&2
    return 1
  fi
  # Under Xvfb no window manager runs, and Wine waits up to 2 s for one at
  # every show and hide of a managed top-level window; unmanaged windows
  # skip that wait.
  if ! wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1; then
    echo "wine-session: could not set the X11 driver's Managed=N in $prefix" >&2
    return 1
  fi
  echo "wine-session: $prefix ready on display ${DISPLAY:-(none)}"
}

end() {
  wineserver -k >/dev/null 2>&1
  wait_for_no_session
}

case "${1:-}" in
  begin) begin ;;
  end) end ;;
  run)
    shift
    begin || { end; exit 1; }
    "$@"
    status=$?
    end || status=1
    exit $status
    ;;
  *)
    echo "usage: $0 begin | end | run COMMAND..." >&2
    exit 2
    ;;
esac
