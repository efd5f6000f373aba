# SPDX-License-Identifier: MIT
# Requests/s per server and concurrency, from the requests.dat that bench.py writes.
# gnuplot -e "data='raw/requests.dat'; out='requests-per-second.svg'; title='...'" chart.gp
if (!exists("data")) data = 'requests.dat'
if (!exists("out")) out = 'requests-per-second.svg'
if (!exists("title")) title = 'is\_installed, a new connection per request, server on one CPU'
set terminal svg size 1000,520 dynamic font "sans,12" background rgb "white"
set output out
set title title
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set ylabel "requests/s (median round)"
set yrange [0:*]
set offsets 0, 0, graph 0.08, 0
set grid ytics
set key top left autotitle columnheader
set xtics nomirror rotate by -20
plot for [i=2:*] data using i:xtic(1)
