#!/bin/sh
# A stand-in for ssh in the remote adapter's tests, named by VARNEK_SSH: it takes ssh's
# arguments, skips the options, takes the host and runs the remaining words on this machine as
# the "bench", with XDG_RUNTIME_DIR set to VARNEK_BENCH_RUNTIME_DIR so that the bench has its own
# simulators. Hosts that stand for broken benches:
#   nohost    fails as ssh does for a name that does not resolve (status 255)
#   silent    connects and never answers (sleeps)
#   nobridge  fails as a bench without varnek does (status 127)
# VARNEK_REMOTE_COMMAND (the desk's) has already chosen the command word; the environment of the
# desk reaches the bench's command, as SendEnv would not: the tests rely on that only for
# VARNEK_TEST_BRIDGE_MODE.
while [ $# -gt 0 ]; do
    case "$1" in
        --) shift; break ;;
        -o|-p|-l|-i|-F|-J|-S) shift 2 ;;
        -*) shift ;;
        *) break ;;
    esac
done
host="$1"
shift
case "$host" in
    nohost|*@nohost)
        echo "ssh: Could not resolve hostname $host: Name or service not known" >&2
        exit 255 ;;
    silent|*@silent)
        exec sleep 600 ;;
    nobridge|*@nobridge)
        echo "bash: line 1: $1: command not found" >&2
        exit 127 ;;
esac
if [ -z "$VARNEK_BENCH_RUNTIME_DIR" ]; then
    echo "ssh-stand-in: VARNEK_BENCH_RUNTIME_DIR is not set" >&2
    exit 255
fi
XDG_RUNTIME_DIR="$VARNEK_BENCH_RUNTIME_DIR"
export XDG_RUNTIME_DIR
unset VARNEK_REMOTE
exec "$@"
