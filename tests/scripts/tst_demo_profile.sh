#!/bin/sh
# The demo script keeps its credentials in its own profile: run twice on one
# profile, the second run finds what the first kept, and the keyring of the
# session it was started from (a stand-in for the user's login keyring,
# provided by run_with_keyring.sh) gains nothing.
#   sh tst_demo_profile.sh <source dir> <demo server> <probe>
set -eu
source_dir=$1
server=$2
probe=$3

scratch=$(mktemp -d "${TMPDIR:-/tmp}/bovira-demo-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# A build folder whose application is the probe.
mkdir -p "$scratch/build/tests/support"
ln -s "$probe" "$scratch/build/bovira"
ln -s "$server" "$scratch/build/tests/support/bovira_demo_server"
profile="$scratch/profile"
# The runs' own short-lived files go here, to be seen gone.
mkdir -p "$scratch/tmp"
export TMPDIR="$scratch/tmp"

fail() { echo "FAIL: $*" >&2; exit 1; }

outer_bus=$DBUS_SESSION_BUS_ADDRESS
first=$(BUILD_DIR="$scratch/build" BOVIRA_DEMO_HOME="$profile" "$source_dir/scripts/demo" | tail -n 1)
echo "first run: $first"
case "$first" in
  "stored for http://127.0.0.1:"*"/api/v1") ;;
  *) fail "the first run kept no credential: $first" ;;
esac
second=$(BUILD_DIR="$scratch/build" BOVIRA_DEMO_HOME="$profile" "$source_dir/scripts/demo" | tail -n 1)
echo "second run: $second"
[ "$second" = "found ${first#stored }" ] || fail "the second run did not find the first's credential: $second"

[ -f "$profile/.local/share/keyrings/login.keyring" ] || fail "no keyring in the profile"
[ "$DBUS_SESSION_BUS_ADDRESS" = "$outer_bus" ] || fail "the session changed"
outer=$("$probe" absent)
[ "$outer" = "absent" ] || fail "the starting session's keyring holds the demo's credential: $outer"
for proc in /proc/[0-9]*; do
  if tr '\0' '\n' <"$proc/environ" 2>/dev/null | grep -q "^BOVIRA_DEMO_RUNTIME=$scratch/tmp/"; then
    fail "a process of the demo's session outlived it: $(tr '\0' ' ' <"$proc/cmdline")"
  fi
done
leftover=$(ls -A "$scratch/tmp")
[ -z "$leftover" ] || fail "left behind: $leftover"
echo "PASS"
