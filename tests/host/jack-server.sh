# Sourced by the JACK host tests: a JACK dummy server of the tests' own, started and
# stopped cleanly. The server's name is fixed, so a run that was killed leaves at most
# one stale entry behind, and the next run takes it over; the tests that use it hold a
# CTest resource lock so that they never run at the same time.

export JACK_DEFAULT_SERVER="zembatrix-test"
export JACK_NO_AUDIO_RESERVATION=1
jack_pids=()

# JACK keeps its registry in shared memory; servers that were killed stay listed there
# and a full registry refuses new servers. With no JACK server running at all, the
# leftovers are stale and are removed.
clear_stale_jack_state() {
    if ! pgrep -x jackd > /dev/null && ! pgrep -x jackdbus > /dev/null; then
        rm -rf /dev/shm/jack-shm-registry /dev/shm/jack-[0-9]* /dev/shm/jack_db-* /dev/shm/jack_sem.*_zembatrix-* /dev/shm/jack_zembatrix-* 2> /dev/null
    fi
}

start_jack() { # period log
    clear_stale_jack_state
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "$1" > "$2" 2>&1 &
    jack_server_pid=$!
    timeout 10 jack_wait -w > /dev/null
}

# Clients first, then the server, each given time to leave before it is killed.
stop_jack() {
    local pid
    for pid in "${jack_pids[@]}"; do kill "$pid" 2> /dev/null; done
    pkill -P $$ -x sleep 2> /dev/null
    for _ in $(seq 20); do
        local alive=0
        for pid in "${jack_pids[@]}"; do kill -0 "$pid" 2> /dev/null && alive=1; done
        [ $alive = 0 ] && break
        sleep 0.1
    done
    for pid in "${jack_pids[@]}"; do kill -KILL "$pid" 2> /dev/null; done

    if [ -n "${jack_server_pid:-}" ]; then
        kill "$jack_server_pid" 2> /dev/null
        for _ in $(seq 30); do kill -0 "$jack_server_pid" 2> /dev/null || break; sleep 0.1; done
        kill -KILL "$jack_server_pid" 2> /dev/null
    fi

    wait 2> /dev/null
}

# A clean work folder (also HOME, so nothing touches the user's files), the LV2 bundle
# on lilv's path, the server stopped on exit, and `fail` to report with the logs.
prepare_jack_test() { # LV2_DIR WORK_DIR
    lv2_dir=$1
    work=$2
    rm -rf "$work"
    mkdir -p "$work/home"
    export HOME="$work/home"
    export LV2_PATH="$lv2_dir:/usr/lib/lv2"
    trap stop_jack EXIT
}

fail() {
    echo "FAIL: $*"
    for log in "$work"/*.log; do echo "== $log"; tail -20 "$log"; done
    exit 1
}
