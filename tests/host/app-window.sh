# Sourced by the stand-alone app's host tests, inside their virtual display.
#
#   wait_for_window PID         sets $window to the app's visible window ("Zembatrix"),
#                               or kills the app and fails after ten seconds
#   find_editor WIDTH HEIGHT    sets $left and $top: where the editor of that size sits in
#                               $window, which it fills below the title bar, inside a
#                               thin border (also $width and $height of the window)

wait_for_window() {
    window=""
    for _ in $(seq 40); do
        window=$(xdotool search --onlyvisible --name '^Zembatrix$' 2>/dev/null | head -n 1)
        [ -n "$window" ] && return 0
        sleep 0.25
    done
    echo "no window appeared"
    kill "$1"
    exit 1
}

find_editor() {
    local info
    info=$(xwininfo -id "$window")
    width=$(awk '/^ *Width:/ { print $2 }' <<< "$info")
    height=$(awk '/^ *Height:/ { print $2 }' <<< "$info")
    left=$(( (width - $1) / 2 ))
    top=$(( height - $2 - left ))
}
