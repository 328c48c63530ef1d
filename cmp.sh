#!/bin/bash
D=/usr/share/doc/opencv-doc/examples/data; n=0; bad=0
for set in "$D/graf1.png $D/graf3.png" "$D/graf3.png $D/graf1.png" "$D/box.png $D/box_in_scene.png" "$D/basketball1.png $D/basketball2.png $D/rubberwhale1.png $D/rubberwhale2.png" "$D/graf1.png $D/graf3.png $D/box.png $D/box_in_scene.png $D/basketball1.png $D/basketball2.png $D/rubberwhale1.png $D/rubberwhale2.png $D/aloeGT.png $D/chicky_512.png"; do
 for opt in "" "--rotation" "--distortion" "--rotation --distortion"; do
  for cpus in 0 0-1 0-14; do
   a=$(taskset -c $cpus /tmp/r147/base-src/build/alignment/entry/panora-align $opt $set 2>&1 | md5sum)
   b=$(taskset -c $cpus /work/wt-5d/build/alignment/entry/panora-align $opt $set 2>&1 | md5sum)
   n=$((n+1)); if [ "$a" != "$b" ]; then bad=$((bad+1)); echo "DIFF: $opt / $cpus / $set"; fi
  done
 done
done
echo "$bad of $n differ"
