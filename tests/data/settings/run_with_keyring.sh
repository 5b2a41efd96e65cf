#!/bin/sh
# Runs a test program inside a private D-Bus session whose gnome-keyring is
# unlocked with an empty password, so the Secret Service can be used without
# touching the user's own keyring:
#   sh run_with_keyring.sh <test program> [arguments...]
set -eu

if [ -z "${BOVIRA_KEYRING_SESSION:-}" ]; then
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/bovira-keyring.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    trap 'exit 130' INT TERM
    mkdir -p "$scratch/runtime" "$scratch/data" "$scratch/config"
    chmod 700 "$scratch/runtime"
    status=0
    BOVIRA_KEYRING_SESSION=1 \
    XDG_RUNTIME_DIR="$scratch/runtime" \
    XDG_DATA_HOME="$scratch/data" \
    XDG_CONFIG_HOME="$scratch/config" \
        dbus-run-session -- sh "$0" "$@" || status=$?
    exit "$status"
fi

# Inside the session: start the secrets component, unlocked (it creates the
# login keyring with the empty password: one empty line on standard input;
# with no line at all it creates no keyring and every call fails).
echo '' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
exec "$@"
