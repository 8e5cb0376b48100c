#!/usr/bin/env bash
# Installs the built library into a fresh prefix, builds a host against it
# with CMake's find_package and with qmake's PKGCONFIG, and, given a
# simulated instrument, runs both hosts against it.
#
#   install-test.sh BUILD_DIR HOST_SOURCE_DIR QMAKE|"" SIMULATOR|"" [EXTRA_FLAGS]
set -euo pipefail

build_dir=$1
host_source=$2
qmake=$3
simulator=$4
extra_flags=${5:-}

work=$(mktemp -d)
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libvisacomm.so' -print -quit)")
for f in include/visacomm/visacomm.h include/visacomm/visaserialold.h include/visacomm/visacomm_export.h; do
    [ -f "$prefix/$f" ] || { echo "missing from the package: $f"; exit 1; }
done
[ -f "$libdir/cmake/VisaComm/VisaCommConfig.cmake" ] || { echo "missing: CMake package"; exit 1; }
[ -f "$libdir/pkgconfig/visacomm.pc" ] || { echo "missing: visacomm.pc"; exit 1; }
exports=$(nm -D --defined-only "$libdir/libvisacomm.so")
if grep -E ' T vi[A-Z]' <<<"$exports"; then
    echo "the library exports VISA functions"; exit 1
fi
for class in VISAComm VISASerialOld; do
    grep -q " _ZTV${#class}${class}$" <<<"$exports" || { echo "the library does not export $class"; exit 1; }
done

hosts=()
cmake -S "$host_source" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="$extra_flags" -DCMAKE_EXE_LINKER_FLAGS="$extra_flags" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
hosts+=("$work/cmake-host/host")
echo "built a host with find_package(VisaComm)"

if [ -n "$qmake" ]; then
    mkdir "$work/qmake-host"
    (cd "$work/qmake-host" &&
        PKG_CONFIG_PATH="$libdir/pkgconfig" "$qmake" "$host_source/host.pro" \
            "QMAKE_CXXFLAGS+=$extra_flags" "QMAKE_LFLAGS+=$extra_flags" >/dev/null &&
        make >/dev/null)
    hosts+=("$work/qmake-host/host")
    echo "built a host with qmake and PKGCONFIG += visacomm"
fi

[ -n "$simulator" ] || exit 0
exec {sim_out}< <(exec "$simulator")
sim_pid=$!
read -r -t 60 resource <&"$sim_out"
for host in "${hosts[@]}"; do
    reply=$(LD_LIBRARY_PATH="$libdir" "$host" "$resource")
    [ "$reply" = "VISACOMM,SIMULATED INSTRUMENT,0,1.0" ] || { echo "$host replied: $reply"; exit 1; }
    echo "$(basename "$(dirname "$host")") queried $resource: $reply"
done
