# The end-to-end benchmark's samples (e2e_bench --csv) as one picture: the
# program's and the baseline's distributions side by side.
# Usage: gnuplot -e "csv='samples.csv'; out='samples.png'" bench/e2e/plot.gp
if (!exists("csv") || !exists("out")) {
  print "usage: gnuplot -e \"csv='FILE.csv'; out='FILE.png'\" plot.gp"
  exit status 2
}

set datafile separator comma
set terminal pngcairo size 2000,900 font "sans,10" noenhanced
set output out
set multiplot layout 2,4 title "Quadrel against the plain baseline: samples of ".csv

# Rows of one program and one figure; the others give NaN, which plots skip.
is(subject, figure) = strcol(1) eq subject && strcol(3) eq figure
of(subject, figure) = is(subject, figure) ? $5 : NaN
# Per-pair figures beside each other: the program a little left of the
# pair's number, the baseline a little right.
at(subject) = $2 + (subject eq "program" ? -0.12 : 0.12)

program = "#1f5fbf"
baseline = "#d0602a"
set style line 1 lc rgb program lw 2
set style line 2 lc rgb baseline lw 2
set grid
set key bottom right

# A CDF wants each program's values as one block: NaN rows would split the
# curve into one per pair. So they go to datablocks first, $program_<figure>
# and $baseline_<figure>.
values(subject, figure) = sprintf("set table $%s_%s; plot csv skip 1 using 5 with table if (is(\"%s\", \"%s\")); unset table", subject, figure, subject, figure)
cdf(figure) = values("program", figure)."; ".values("baseline", figure)."; ". \
  sprintf("plot $program_%s using 1:(1) smooth cnormal with steps ls 1 title \"program\", $baseline_%s using 1:(1) smooth cnormal with steps ls 2 title \"baseline\"", figure, figure)

set title "Input latency: each motion to its line"
set xlabel "ms"
set ylabel "share of motions at or below"
set yrange [0:1]
eval cdf("latency_ms")

set title "Trains of quick motions: each train's first motion to its last line"
set ylabel "share of trains at or below"
eval cdf("train_ms")

set title "Input to picture: each probed motion to the frame that shows it"
set ylabel "share of motions at or below"
eval cdf("picture_ms")

set title "Start-up: process start to the first frame, every start"
set ylabel "share of starts at or below"
eval cdf("startup_ms")

set key top right opaque
set yrange [*:*]
set xlabel "pair"
set xtics 1
set offsets 0.5, 0.5, graph 0.05, graph 0.05
pair(figure) = sprintf("csv skip 1 using (at(\"program\")):(of(\"program\", \"%s\")) with points ls 1 pt 6 ps 2.2 title \"program\", csv skip 1 using (at(\"baseline\")):(of(\"baseline\", \"%s\")) with points ls 2 pt 6 ps 2.2 title \"baseline\"", figure, figure)
slices(figure) = sprintf("csv skip 1 using (at(\"program\")):(of(\"program\", \"%s\")) with points ls 1 pt 7 ps 0.5 title \"program, each slice\", csv skip 1 using (at(\"baseline\")):(of(\"baseline\", \"%s\")) with points ls 2 pt 7 ps 0.5 title \"baseline, each slice\", ", figure, figure)

set title "Frames per second with no input, per pair and per slice"
set ylabel "frames per second"
eval "plot ".slices("slice_fps").pair("fps")

set title "CPU time per frame (all threads), per pair"
set ylabel "us"
eval "plot ".pair("cpu_us_per_frame")

set title "Burst of motions: first motion to the last line, per pair"
set ylabel "ms"
eval "plot ".pair("burst_ms")

unset multiplot
