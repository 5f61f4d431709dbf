#!/bin/sh
# Runs a test in a network namespace of its own with only loopback, so that tests listening on the
# fixed ports UDP 9000 and 9001 can run side by side. The command keeps this process: ctest's
# timeout still reaches it.
exec unshare --net sh -c 'ip link set lo up && exec "$@"' own-network "$@"
