# SPDX-License-Identifier: MIT
# The share of queries slower than each latency, one line per contender,
# from the samples visacomm-bench writes with --latency-dir.
#   gnuplot -e "directory='DIR'" bench/latency.gnuplot > latency.svg
set terminal svg size 720,420 dynamic font "sans,12" background rgb "white"
set title "One session, 16-byte replies: the share of queries slower than a latency"
set xlabel "round-trip latency (µs)"
set ylabel "share of queries slower"
set logscale xy
set format y "10^{%L}"
set yrange [1e-4:1]
set xrange [*:*]
set format x "%g"
set grid
set key top right
files = system("ls " . directory . "/*.dat")
plot for [file in files] file using 1:2 with steps linewidth 2 \
    title system("basename " . file . " .dat | tr '-' ' '")
