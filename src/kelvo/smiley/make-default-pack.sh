#!/bin/bash
# Draws the pictures of the shipped smiley pack "Default" (our own artwork,
# 24 x 24 PNG) into Default/. Run by hand after changing a picture; the
# pictures are kept in the source tree.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/Default"
mkdir -p "$out"

face() { # name, fill colour, extra draw commands...
    local name=$1 fill=$2
    shift 2
    convert -size 24x24 xc:none -strokewidth 1 \
        -fill "$fill" -stroke '#8a6100' -draw 'circle 12,12 12,1.5' \
        "$@" -strip "png32:$out/$name.png"
}
eyes=(-fill '#3a2a00' -stroke none -draw 'circle 8.5,9.5 8.5,7.8' -draw 'circle 15.5,9.5 15.5,7.8')
yellow='#ffd84a'

face smile "$yellow" "${eyes[@]}" -fill none -stroke '#3a2a00' -strokewidth 1.5 -draw 'arc 6.5,9 17.5,18 20,160'
face laugh "$yellow" "${eyes[@]}" -fill '#7a1f1f' -stroke '#3a2a00' -draw 'path "M 6.5,13 L 17.5,13 Q 17,19.5 12,19.5 Q 7,19.5 6.5,13 Z"'
face wink "$yellow" -fill '#3a2a00' -stroke none -draw 'circle 15.5,9.5 15.5,7.8' -fill none -stroke '#3a2a00' -strokewidth 1.5 -draw 'line 6.5,9.5 10.5,9.5' -draw 'arc 6.5,9 17.5,18 20,160'
face sad "$yellow" "${eyes[@]}" -fill none -stroke '#3a2a00' -strokewidth 1.5 -draw 'arc 7,15 17,22 200,340'
face cry "$yellow" "${eyes[@]}" -fill none -stroke '#3a2a00' -strokewidth 1.5 -draw 'arc 7,15 17,22 200,340' -fill '#3fa0ff' -stroke none -draw 'ellipse 7.5,14 1.4,2.4 0,360'
face angry '#ff8a4a' "${eyes[@]}" -fill none -stroke '#3a2a00' -strokewidth 1.5 -draw 'line 5.5,5.5 10.5,7.5' -draw 'line 18.5,5.5 13.5,7.5' -draw 'line 8,17 16,17'
face surprised "$yellow" "${eyes[@]}" -fill '#3a2a00' -stroke none -draw 'ellipse 12,16.5 2.5,3 0,360'
face tongue "$yellow" "${eyes[@]}" -fill '#ff6f8a' -stroke '#3a2a00' -draw 'ellipse 13,17.5 2.5,3 0,180' -fill none -strokewidth 1.5 -draw 'line 7,15 17,15'
face cool "$yellow" -fill '#202020' -stroke none -draw 'roundrectangle 5,7 11,11.5 1.5,1.5' -draw 'roundrectangle 13,7 19,11.5 1.5,1.5' -draw 'line 10,8 14,8' -fill none -stroke '#3a2a00' -strokewidth 1.5 -draw 'arc 6.5,9 17.5,18 20,160'
face kiss "$yellow" "${eyes[@]}" -fill '#e0245e' -stroke none -draw 'ellipse 12,16.5 2.2,1.6 0,360'
face confused "$yellow" "${eyes[@]}" -fill none -stroke '#3a2a00' -strokewidth 1.5 -draw 'path "M 7,17 Q 9.5,14.5 12,17 Q 14.5,19.5 17,17"'
face sleepy "$yellow" -fill none -stroke '#3a2a00' -strokewidth 1.5 -draw 'line 6.5,10 10.5,10' -draw 'line 13.5,10 17.5,10' -draw 'ellipse 12,17 1.8,1.8 0,360' -stroke '#3f6fff' -strokewidth 1 -draw 'line 17,2 21,2' -draw 'line 21,2 17,6' -draw 'line 17,6 21,6'
face blush "$yellow" "${eyes[@]}" -fill '#ff9aa8' -stroke none -draw 'ellipse 6.5,14 2,1.3 0,360' -draw 'ellipse 17.5,14 2,1.3 0,360' -fill none -stroke '#3a2a00' -strokewidth 1.5 -draw 'arc 8,11 16,18 30,150'
face sick '#b8e07a' "${eyes[@]}" -fill none -stroke '#3a2a00' -strokewidth 1.5 -draw 'path "M 7,17 L 9.5,15.5 L 12,17 L 14.5,15.5 L 17,17"'

convert -size 24x24 xc:none -fill '#e0245e' -stroke '#8a0f33' \
    -draw 'path "M 12,21 L 3.5,12 Q 1,8 4,5 Q 8,2.5 12,7 Q 16,2.5 20,5 Q 23,8 20.5,12 Z"' -strip "png32:$out/heart.png"
convert -size 24x24 xc:none -fill '#ffc93c' -stroke '#a87a00' \
    -draw 'polygon 12,1.5 14.8,8.7 22.5,9.2 16.5,14.1 18.5,21.6 12,17.4 5.5,21.6 7.5,14.1 1.5,9.2 9.2,8.7' \
    -strip "png32:$out/star.png"
