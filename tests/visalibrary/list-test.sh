#!/usr/bin/env bash
# visaquery --list over a fake machine: prints what viFindRsrc finds, in
# order, and opens nothing (the fake devices do not exist).
#
#   list-test.sh VISAQUERY
set -euo pipefail
visaquery=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

tty=$root/sys/class/tty
for port in ttyS0 ttyS1 ttyS4 ttyUSB0 ttyACM0; do
    mkdir -p "$tty/$port"
    ln -s ../../devices/fake "$tty/$port/device"
done
echo 4 >"$tty/ttyS0/type"
echo 0 >"$tty/ttyS1/type"
echo 4 >"$tty/ttyS4/type"
mkdir -p "$tty/tty1" "$root/dev/serial/by-id"
ln -s ../../ttyUSB0 "$root/dev/serial/by-id/usb-Prolific-if00-port0"

expected='ASRL1::INSTR
ASRL5::INSTR
ASRL/dev/ttyACM0::INSTR
ASRL/dev/serial/by-id/usb-Prolific-if00-port0::INSTR'
listed=$(VISACOMM_VISA_SYSFS_ROOT=$root "$visaquery" --list)
[ "$listed" = "$expected" ] || { printf 'listed:\n%s\nexpected:\n%s\n' "$listed" "$expected"; exit 1; }

empty=$(mktemp -d)
listed=$(VISACOMM_VISA_SYSFS_ROOT=$empty "$visaquery" --list 2>/dev/null) || { rmdir "$empty"; exit 1; }
rmdir "$empty"
[ -z "$listed" ] || { echo "an empty machine listed: $listed"; exit 1; }
echo "visaquery --list printed the $(wc -l <<<"$expected") ports of the fake machine"
