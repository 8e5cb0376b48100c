#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a Qt 5 build and a Qt 6 build of the library into one prefix,
# checks that neither overwrote the other, and builds a Qt 5 host and a
# Qt 6 host against the prefix (with CMake and with qmake). Each host must
# run on its own Qt with its own library, and query the simulated instrument.
#
#   side-by-side.sh QT5_BUILD_DIR QT6_BUILD_DIR HOST_SOURCE_DIR SIMULATOR
set -euo pipefail

qt5_build=$1
qt6_build=$2
host_source=$(cd "$3" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
simulator=$4

source "$here/scratch.sh"

prefix=$work/prefix
cmake --install "$qt5_build" --prefix "$prefix" >/dev/null
cmake --install "$qt6_build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libvisacomm.so' -print -quit)")

# library, Qt major, CMake package, pkg-config name, qmake
flavours=("visacomm 5 VisaComm visacomm /usr/lib/qt5/bin/qmake"
          "visacomm-qt6 6 VisaCommQt6 visacomm-qt6 /usr/lib/qt6/bin/qmake")
for flavour in "${flavours[@]}"; do
    read -r library major package pc _ <<<"$flavour"
    needed=$(objdump -p "$libdir/lib$library.so.1" | awk '$1 == "NEEDED" { print $2 }')
    grep -qx "libQt${major}Core.so.$major" <<<"$needed" ||
        { echo "lib$library.so.1 is not linked to Qt $major:"; echo "$needed"; exit 1; }
    for f in "$prefix/include/$library/visaserialold.h" "$libdir/cmake/$package/${package}Config.cmake" \
             "$libdir/pkgconfig/$pc.pc"; do
        [ -f "$f" ] || { echo "missing after both installs: ${f#"$prefix/"}"; exit 1; }
    done
done
echo "both builds installed into one prefix, each library linked to its own Qt"

start_simulator "$simulator"

for flavour in "${flavours[@]}"; do
    read -r library major package pc qmake <<<"$flavour"
    hosts=()
    cmake -S "$host_source" -B "$work/cmake-$major" -DCMAKE_PREFIX_PATH="$prefix" \
        -DVISACOMM_PACKAGE="$package" >/dev/null
    cmake --build "$work/cmake-$major" >/dev/null
    hosts+=("$work/cmake-$major/host")
    mkdir "$work/qmake-$major"
    (cd "$work/qmake-$major" &&
        PKG_CONFIG_PATH="$libdir/pkgconfig" "$qmake" "$host_source/host.pro" "VISACOMM_PC=$pc" >/dev/null &&
        make >/dev/null)
    hosts+=("$work/qmake-$major/host")
    for host in "${hosts[@]}"; do
        LD_LIBRARY_PATH="$libdir" "$here/check-host.sh" "$host" "$major" "$library" "$resource"
    done
done
