#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages in PACKAGE_DIR on this machine (as root; CI
# runs on a throw-away machine), builds Qt 5 and Qt 6 hosts against /usr
# with CMake and with qmake, runs them and visaquery against the simulated
# instrument, and removes again every package it installed.
#
# A C host is built against the VISA library alone the same two ways.
#
#   deb-test.sh PACKAGE_DIR HOST_SOURCE_DIR VISA_HOST_SOURCE_DIR
set -euo pipefail

package_dir=$(cd "$1" && pwd)
host_source=$(cd "$2" && pwd)
visa_host_source=$(cd "$3" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing the packages needs root"
    exit 77
fi

mapfile -t debs < <(find "$package_dir" -maxdepth 1 -name '*.deb' ! -name '*-dbgsym_*' | sort)
[ ${#debs[@]} -gt 0 ] || { echo "no packages in $package_dir (run tools/package)"; exit 1; }
names=()
for deb in "${debs[@]}"; do
    name=$(dpkg-deb -f "$deb" Package)
    if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; then
        echo "$name is installed already; remove it first so the test starts from none"
        exit 1
    fi
    names+=("$name")
done

source "$here/scratch.sh"
remove_packages() {
    dpkg --purge "${names[@]}" >/dev/null 2>&1 || echo "could not remove ${names[*]}"
}
cleanup_steps+=(remove_packages)

DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q \
    --no-install-recommends "${debs[@]}" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; echo "the packages did not install"; exit 1; }
echo "installed: ${names[*]}"

# From the package's list: a machine may be set to leave man pages out.
for page in visaquery visacomm-siminstrument; do
    dpkg -L visacomm-tools | grep -q "/man1/$page\.1\.gz$" || { echo "no man page for $page"; exit 1; }
done

reply=$(visaquery)
[ "$reply" = "VISACOMM,SIMULATED INSTRUMENT,0,1.0" ] || { echo "visaquery replied: $reply"; exit 1; }
echo "visaquery with its own simulated instrument: $reply"

start_simulator visacomm-siminstrument
reply=$(visaquery "$resource" 'ECHO packaged')
[ "$reply" = "packaged" ] || { echo "visaquery on $resource replied: $reply"; exit 1; }
echo "visaquery on visacomm-siminstrument's $resource: $reply"

# library, Qt major, CMake package, pkg-config name, qmake
flavours=("visacomm 5 VisaComm visacomm /usr/lib/qt5/bin/qmake"
          "visacomm-qt6 6 VisaCommQt6 visacomm-qt6 /usr/lib/qt6/bin/qmake")
for flavour in "${flavours[@]}"; do
    read -r library major package pc qmake <<<"$flavour"
    cmake -S "$host_source" -B "$work/cmake-$major" -DVISACOMM_PACKAGE="$package" >/dev/null
    cmake --build "$work/cmake-$major" >/dev/null
    mkdir "$work/qmake-$major"
    (cd "$work/qmake-$major" && "$qmake" "$host_source/host.pro" "VISACOMM_PC=$pc" >/dev/null && make >/dev/null)
    for host in "$work/cmake-$major/host" "$work/qmake-$major/host"; do
        "$here/check-host.sh" "$host" "$major" "$library" "$resource"
    done
done

# The VISA library, from C: the VISA library's own C host, built with
# find_package(VisaCommVisa) and with pkg-config.
cmake -S "$visa_host_source/cmakehost" -B "$work/visa-cmake" >/dev/null
cmake --build "$work/visa-cmake" >/dev/null
# shellcheck disable=SC2046 # pkg-config's output is words
cc -std=c99 -o "$work/visa-pkgconfig" "$visa_host_source/host.c" $(pkg-config --cflags --libs visacomm-visa)
for host in "$work/visa-cmake/host" "$work/visa-pkgconfig"; do
    reply=$("$host" "$resource")
    [ "$reply" = "VISACOMM,SIMULATED INSTRUMENT,0,1.0" ] || { echo "$host replied: $reply"; exit 1; }
    ldd "$host" | grep -q -E 'libvisacomm-visa\.so\.1 => (/usr)?/lib/' ||
        { echo "$host does not load the packaged libvisacomm-visa:"; ldd "$host"; exit 1; }
    echo "C host ${host#"$work/"} on libvisacomm-visa.so.1: $reply"
done
