# SPDX-License-Identifier: MIT
# Sourced by the package tests: a scratch folder $work, removed on exit
# with everything the test started, and start_simulator COMMAND..., which
# starts a simulated instrument and sets $resource to its name. A test
# may add a cleanup of its own to cleanup_steps.
work=$(mktemp -d)
sim_pid=
cleanup_steps=()
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
    local step
    for step in "${cleanup_steps[@]}"; do
        "$step"
    done
}
trap cleanup EXIT

start_simulator() {
    exec {sim_out}< <(exec "$@")
    sim_pid=$!
    # A busy machine may take a while to start it.
    read -r -t 60 resource <&"$sim_out" || { echo "the simulated instrument named no resource"; exit 1; }
}
