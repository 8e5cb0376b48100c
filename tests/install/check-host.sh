#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a host built by the package tests: it must run on Qt MAJOR with
# libLIBRARY and no other Qt's libraries loaded, and query RESOURCE.
#
#   check-host.sh HOST MAJOR LIBRARY RESOURCE
set -euo pipefail

host=$1
major=$2
library=$3
resource=$4
kind=$(basename "$(dirname "$host")")

runtime=$("$host" --runtime)
grep -q "^qt $major\." <<<"$runtime" || { echo "$kind host runs on the wrong Qt:"; echo "$runtime"; exit 1; }
mapped=$(sed -n 's/^mapped //p' <<<"$runtime")
grep -q -x "lib$library\.so\.1[.0-9]*" <<<"$mapped" || { echo "$kind host did not load lib$library:"; echo "$mapped"; exit 1; }
strays=$(grep -v -x -E "libQt${major}[A-Za-z]*\.so.*|lib$library\.so.*" <<<"$mapped" || true)
[ -z "$strays" ] || { echo "$kind host loaded other libraries:"; echo "$strays"; exit 1; }
reply=$("$host" "$resource")
[ "$reply" = "VISACOMM,SIMULATED INSTRUMENT,0,1.0" ] || { echo "$kind host replied: $reply"; exit 1; }
echo "$kind host: Qt $(sed -n 's/^qt //p' <<<"$runtime"), only lib$library and Qt $major loaded, $reply"
