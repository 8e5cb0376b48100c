#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the built library into a fresh prefix, checks what it exports
# and that it unloads, builds a host against it with CMake's find_package
# and with qmake's PKGCONFIG, and, given a simulated instrument, runs both
# hosts against it.
#
#   install-test.sh BUILD_DIR HOST_SOURCE_DIR LIBRARY PACKAGE QMAKE|"" SIMULATOR|"" [EXTRA_FLAGS]
#
# LIBRARY is the library's name (visacomm, or visacomm-qt6 for the Qt 6
# build), PACKAGE the CMake package's (VisaComm, VisaCommQt6).
set -euo pipefail

build_dir=$1
host_source=$2
library=$3
package=$4
qmake=$5
simulator=$6
extra_flags=${7:-}
here=$(cd "$(dirname "$0")" && pwd)

source "$here/scratch.sh"

prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name "lib$library.so" -print -quit)")
for f in visacomm.h visaserialold.h visacomm_export.h; do
    [ -f "$prefix/include/$library/$f" ] || { echo "missing from the package: include/$library/$f"; exit 1; }
done
[ -f "$libdir/cmake/$package/${package}Config.cmake" ] || { echo "missing: CMake package $package"; exit 1; }
[ -f "$libdir/pkgconfig/$library.pc" ] || { echo "missing: $library.pc"; exit 1; }
soname=$(objdump -p "$libdir/lib$library.so" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = "lib$library.so.1" ] || { echo "soname is $soname, not lib$library.so.1"; exit 1; }

# Exactly the two classes, and their vtables and type information, are
# exported (the version node aside); nothing of the standard library or VISA.
exports=$(nm -D --defined-only "$libdir/lib$library.so")
strays=$(awk '$2 != "A" { print $3 }' <<<"$exports" | sed 's/@.*//' | c++filt |
    grep -v -E '^((VISAComm|VISASerialOld)::|(vtable|typeinfo|typeinfo name) for (VISAComm|VISASerialOld)$)' || true)
[ -z "$strays" ] || { echo "the library exports more than its classes:"; echo "$strays"; exit 1; }
for class in VISAComm VISASerialOld; do
    grep -q " _ZTV${#class}${class}@@" <<<"$exports" || { echo "the library does not export $class"; exit 1; }
done
echo "exports: only VISAComm and VISASerialOld"

# shellcheck disable=SC2086 # the extra flags are words
c++ $extra_flags -o "$work/unload" "$here/unload/unload.cpp" -ldl
"$work/unload" "$libdir/lib$library.so.1"

hosts=()
cmake -S "$host_source" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" -DVISACOMM_PACKAGE="$package" \
    -DCMAKE_CXX_FLAGS="$extra_flags" -DCMAKE_EXE_LINKER_FLAGS="$extra_flags" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
hosts+=("$work/cmake-host/host")
echo "built a host with find_package($package)"

if [ -n "$qmake" ]; then
    mkdir "$work/qmake-host"
    (cd "$work/qmake-host" &&
        PKG_CONFIG_PATH="$libdir/pkgconfig" "$qmake" "$host_source/host.pro" "VISACOMM_PC=$library" \
            "QMAKE_CXXFLAGS+=$extra_flags" "QMAKE_LFLAGS+=$extra_flags" >/dev/null &&
        make >/dev/null)
    hosts+=("$work/qmake-host/host")
    echo "built a host with qmake and PKGCONFIG += $library"
fi

[ -n "$simulator" ] || exit 0
start_simulator "$simulator"
for host in "${hosts[@]}"; do
    reply=$(LD_LIBRARY_PATH="$libdir" "$host" "$resource")
    [ "$reply" = "VISACOMM,SIMULATED INSTRUMENT,0,1.0" ] || { echo "$host replied: $reply"; exit 1; }
    echo "$(basename "$(dirname "$host")") queried $resource: $reply"
done
