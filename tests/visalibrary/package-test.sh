#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix and uses libvisacomm-visa as a C
# programmer would: checks what the package holds and what the library
# exports, builds the C host with pkg-config and with CMake's
# find_package, and runs both against the simulated instrument.
#
#   package-test.sh BUILD_DIR HOST_SOURCE_DIR SIMULATOR [EXTRA_FLAGS]
set -euo pipefail

build_dir=$1
host_source=$2
simulator=$3
extra_flags=${4:-}

source "$(dirname "$0")/../install/scratch.sh"

prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
library=$(find "$prefix" -name 'libvisacomm-visa.so.1' -print -quit)
[ -n "$library" ] || { echo "missing from the package: libvisacomm-visa.so.1"; exit 1; }
libdir=$(dirname "$library")
for f in "$prefix/include/visacomm-visa/visa.h" "$libdir/pkgconfig/visacomm-visa.pc" \
         "$libdir/cmake/VisaCommVisa/VisaCommVisaConfig.cmake"; do
    [ -f "$f" ] || { echo "missing from the package: ${f#$prefix/}"; exit 1; }
done
[ ! -e "$prefix/include/visa.h" ] || { echo "the package puts visa.h where a vendor's is"; exit 1; }

# The vi* functions and nothing else.
exports=$(nm -D --defined-only "$library" | awk '{ print $NF }')
others=$(grep -v -E '^vi[A-Z][A-Za-z0-9]*$' <<<"$exports" || true)
[ -z "$others" ] || { echo "the library exports more than vi*:"; echo "$others"; exit 1; }
for function in viOpenDefaultRM viOpen viClose viRead viWrite viFindRsrc viFindNext viParseRsrcEx \
                viStatusDesc viLock viUnlock viFlush viClear viDisableEvent viDiscardEvents; do
    grep -qx "$function" <<<"$exports" || { echo "the library does not export $function"; exit 1; }
done
echo "the library exports $(wc -l <<<"$exports") vi* functions and nothing else"

hosts=()
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046,SC2086
cc -std=c99 -Wall -Wextra -pedantic -Werror $extra_flags -o "$work/pkgconfig-host" "$host_source/host.c" \
    $(pkg-config --cflags --libs visacomm-visa)
hosts+=("$work/pkgconfig-host")
echo "built the C host with pkg-config visacomm-visa"
cmake -S "$host_source/cmakehost" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="$extra_flags" -DCMAKE_EXE_LINKER_FLAGS="$extra_flags" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
hosts+=("$work/cmake-host/host")
echo "built the C host with find_package(VisaCommVisa)"

start_simulator "$simulator"
for host in "${hosts[@]}"; do
    reply=$(LD_LIBRARY_PATH="$libdir" "$host" "$resource")
    [ "$reply" = "VISACOMM,SIMULATED INSTRUMENT,0,1.0" ] || { echo "$host replied: $reply"; exit 1; }
    echo "$(basename "$host") queried $resource: $reply"
done
