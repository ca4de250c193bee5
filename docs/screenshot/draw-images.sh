#!/usr/bin/env bash
# Draws the emote, badge and emoji pictures of the README's screenshot with
# ImageMagick into docs/screenshot/images/ (or the folder given). Each picture
# is drawn four times too large and reduced by a box filter, which smooths its
# edges and leaves the inside of every flat fill its exact colour: the
# screenshot program waits for those colours on screen to know a picture is
# drawn (readme_screenshot.cpp lists them with each picture).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$here/images}"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

ink='#3a2414'

# canvas SIZE: an empty, transparent square of SIZE pixels (drawing size).
canvas() { echo "-size ${1}x${1} xc:none"; }

# A round face of colour $1 with a darker rim $2 on a 112 canvas, then more drawing.
face() {
  local fill="$1" rim="$2"; shift 2
  # shellcheck disable=SC2046
  convert $(canvas 112) -fill "$fill" -stroke "$rim" -strokewidth 6 -draw "circle 56,58 56,10" \
    -stroke none "$@"
}

# shrink IN OUT.png WIDTHxHEIGHT: an 8-bit PNG as emote services serve them
# (a 16-bit one without a gamma chunk is read as linear light, paler), and
# without the time stamps ImageMagick writes, so drawing again gives the same files.
shrink() { convert "$1" -filter box -resize "$3!" -strip -depth 8 "PNG32:$2"; }

# --- Twitch channel emotes (28x28 PNG, one animated GIF)
face '#f6c433' '#c98f17' -fill "$ink" -draw "ellipse 40,48 7,10 0,360" \
  -draw "ellipse 72,48 7,10 0,360" -fill '#f28b82' -draw "ellipse 28,70 8,5 0,360" -draw "ellipse 84,70 8,5 0,360" \
  -fill none -stroke "$ink" -strokewidth 7 -draw "arc 34,52 78,88 20,160" \
  -stroke '#c98f17' -strokewidth 5 -fill '#f7c94a' -draw "roundrectangle 86,14 106,40 8,8" "$work/hi.png"
shrink "$work/hi.png" "$out/orskHi.png" 28x28

convert $(canvas 112) -fill '#e8455a' -stroke '#a3223a' -strokewidth 5 \
  -draw "path 'M 56,100 C 20,72 6,52 14,32 C 22,12 48,12 56,34 C 64,12 90,12 98,32 C 106,52 92,72 56,100 Z'" \
  -stroke none -fill '#ffb3bd' -draw "ellipse 34,34 8,6 -30,330" "$work/love.png"
shrink "$work/love.png" "$out/orskLove.png" 28x28

# Hype: the face jumps and its sparkles turn.
frames=()
offsets=(0 -6 -10 -6 0 3)
for i in "${!offsets[@]}"; do
  dy=${offsets[$i]}
  angle=$((i * 15))
  convert $(canvas 112) -fill '#f2be2e' -stroke '#c98f17' -strokewidth 6 -draw "circle 56,$((62 + dy)) 56,$((20 + dy))" \
    -stroke none -fill "$ink" -draw "ellipse 42,$((52 + dy)) 6,9 0,360" -draw "ellipse 70,$((52 + dy)) 6,9 0,360" \
    -fill '#7a2e1e' -draw "ellipse 56,$((76 + dy)) 14,11 0,180" \
    -fill '#ffffff' -draw "translate 16,18 rotate $angle polygon 0,-12 3,-3 12,0 3,3 0,12 -3,3 -12,0 -3,-3" \
    -draw "translate 96,24 rotate $((-angle)) polygon 0,-10 3,-3 10,0 3,3 0,10 -3,3 -10,0 -3,-3" \
    "$work/hype$i.png"
  shrink "$work/hype$i.png" "$work/hype_small$i.png" 28x28
  frames+=("$work/hype_small$i.png")
done
convert -delay 8 -loop 0 -dispose background "${frames[@]}" -strip "$out/orskHype.gif"

# --- BetterTTV (28x28): a nodding cat (GIF), a surprised face, a sad wombat
frames=()
nods=(0 4 8 4)
for i in "${!nods[@]}"; do
  dy=${nods[$i]}
  convert $(canvas 112) -fill '#9aa3ad' -stroke '#5d6670' -strokewidth 5 \
    -draw "polygon 18,$((46 + dy)) 26,$((6 + dy)) 50,$((30 + dy))" -draw "polygon 94,$((46 + dy)) 86,$((6 + dy)) 62,$((30 + dy))" \
    -draw "ellipse 56,$((62 + dy)) 42,38 0,360" -stroke none -fill '#f2a7b6' \
    -draw "polygon 26,$((16 + dy)) 32,$((36 + dy)) 42,$((30 + dy))" -draw "polygon 86,$((16 + dy)) 80,$((36 + dy)) 70,$((30 + dy))" \
    -fill '#2b2f33' -draw "ellipse 40,$((58 + dy)) 6,$((9 - dy / 2)) 0,360" -draw "ellipse 72,$((58 + dy)) 6,$((9 - dy / 2)) 0,360" \
    -fill '#e57a8c' -draw "polygon 50,$((72 + dy)) 62,$((72 + dy)) 56,$((78 + dy))" \
    -fill none -stroke '#2b2f33' -strokewidth 3 -draw "line 14,$((74 + dy)) 34,$((76 + dy))" -draw "line 78,$((76 + dy)) 98,$((74 + dy))" \
    "$work/cat$i.png"
  shrink "$work/cat$i.png" "$work/cat_small$i.png" 28x28
  frames+=("$work/cat_small$i.png")
done
convert -delay 12 -loop 0 -dispose background "${frames[@]}" -strip "$out/CatNod.gif"

face '#f4a541' '#b86e14' -fill "$ink" -draw "circle 40,46 40,36" -draw "circle 72,46 72,36" \
  -fill '#ffffff' -draw "circle 43,43 43,40" -draw "circle 75,43 75,40" \
  -fill '#5b1f12' -draw "ellipse 56,80 11,14 0,360" \
  -fill none -stroke "$ink" -strokewidth 5 -draw "arc 28,22 50,34 200,340" -draw "arc 62,22 84,34 200,340" "$work/pog.png"
shrink "$work/pog.png" "$out/PogFace.png" 28x28

convert $(canvas 112) -fill '#8d7a66' -stroke '#5a4a3b' -strokewidth 5 \
  -draw "circle 24,26 24,12" -draw "circle 88,26 88,12" -draw "ellipse 56,62 46,40 0,360" \
  -stroke none -fill '#6e5d4c' -draw "ellipse 56,80 20,14 0,360" -fill '#2a211a' -draw "ellipse 56,74 9,6 0,360" \
  -draw "ellipse 38,52 5,7 0,360" -draw "ellipse 74,52 5,7 0,360" \
  -fill none -stroke '#2a211a' -strokewidth 4 -draw "line 28,40 44,44" -draw "line 84,40 68,44" \
  -stroke none -fill '#6ec3f0' -draw "path 'M 36,62 C 30,74 30,80 36,82 C 42,80 42,74 36,62 Z'" "$work/sad.png"
shrink "$work/sad.png" "$out/SadWomb.png" 28x28

# --- FrankerFaceZ (28x28 PNG): laughing with tears
face '#f9ca3a' '#c98f17' -fill none -stroke "$ink" -strokewidth 6 -draw "arc 28,36 50,56 200,340" \
  -draw "arc 62,36 84,56 200,340" -stroke none -fill '#5b1f12' -draw "path 'M 28,64 L 84,64 C 84,90 28,90 28,64 Z'" \
  -fill '#ffffff' -draw "rectangle 34,64 78,70" -fill '#5fb8ee' -draw "ellipse 16,60 8,14 0,360" -draw "ellipse 96,60 8,14 0,360" \
  "$work/laugh.png"
shrink "$work/laugh.png" "$out/LAUGH.png" 28x28

# --- 7TV (lossless WebP, 32 high): a swaying face with headphones, a wide
# wombat, and a party hat drawn over the emote before it. ImageMagick closes a
# stroked arc with its chord, so the headphones' band is a filled crescent.
for i in 0 1 2 3 4 5 6 7; do
  angles=(0 6 10 6 0 -6 -10 -6)
  a=${angles[$i]}
  convert $(canvas 128) -fill '#b48ef0' -stroke '#7451b8' -strokewidth 6 -draw "circle 64,68 64,26" \
    -stroke none -fill '#2d1e4a' -draw "ellipse 50,62 6,8 0,360" -draw "ellipse 78,62 6,8 0,360" \
    -fill none -stroke '#2d1e4a' -strokewidth 6 -draw "arc 46,68 82,94 20,160" \
    -stroke none -fill '#33373d' -draw "path 'M 16,72 A 48,54 0 0,1 112,72 L 104,72 A 40,46 0 0,0 24,72 Z'" \
    -stroke none -fill '#ff6f61' -draw "roundrectangle 10,56 30,88 6,6" -draw "roundrectangle 98,56 118,88 6,6" \
    -distort SRT "64,110 1 $a" "$work/vibe$i.png"
  convert "$work/vibe$i.png" -filter box -resize '32x32!' "$work/vibe_small$i.png"
done
convert -delay 9 -loop 0 -dispose background "$work"/vibe_small{0..7}.png -define webp:lossless=true "$out/vibeJam.webp"

convert -size 256x128 xc:none -fill '#9b8570' -stroke '#5f4d3c' -strokewidth 6 \
  -draw "circle 40,30 40,12" -draw "circle 216,30 216,12" -draw "ellipse 128,70 116,52 0,360" \
  -stroke none -fill '#7a6654' -draw "ellipse 128,92 52,26 0,360" -fill '#2a211a' -draw "ellipse 128,82 22,12 0,360" \
  -draw "ellipse 70,58 9,12 0,360" -draw "ellipse 186,58 9,12 0,360" -fill '#ffffff' -draw "circle 73,54 73,50" \
  -draw "circle 189,54 189,50" "$work/wide.png"
convert "$work/wide.png" -filter box -resize '64x32!' -define webp:lossless=true "$out/wideWomb.webp"

convert $(canvas 128) -fill '#3fc1c9' -stroke '#1f7f86' -strokewidth 4 -draw "polygon 64,4 40,56 88,56" \
  -stroke none -fill '#ffd23f' -draw "polygon 56,20 70,20 76,34 50,34" -draw "polygon 46,44 82,44 86,52 42,52" \
  -fill '#ff5d8f' -draw "circle 64,6 64,0" "$work/hat.png"
convert "$work/hat.png" -filter box -resize '32x32!' -define webp:lossless=true "$out/partyHat.webp"

# --- Emoji (72x72 PNG): tears of joy, heart, fire, party popper
convert $(canvas 288) -fill '#fbc93d' -stroke '#d99a12' -strokewidth 10 -draw "circle 144,150 144,20" -stroke none \
  -fill none -stroke '#664500' -strokewidth 14 -draw "arc 70,90 130,140 200,340" -draw "arc 158,90 218,140 200,340" \
  -stroke none -fill '#664500' -draw "path 'M 70,170 L 218,170 C 218,250 70,250 70,170 Z'" \
  -fill '#ffffff' -draw "rectangle 86,170 202,186" -fill '#5dadec' -draw "ellipse 40,160 22,40 0,360" \
  -draw "ellipse 248,160 22,40 0,360" "$work/joy.png"
shrink "$work/joy.png" "$out/1f602.png" 72x72

convert $(canvas 288) -fill '#dd2e44' -stroke none \
  -draw "path 'M 144,262 C 50,190 14,140 34,84 C 54,30 122,30 144,88 C 166,30 234,30 254,84 C 274,140 238,190 144,262 Z'" \
  "$work/heart.png"
shrink "$work/heart.png" "$out/2764.png" 72x72

convert $(canvas 288) -fill '#f4900c' -stroke none \
  -draw "path 'M 144,276 C 64,276 36,214 48,160 C 58,116 92,96 96,48 C 132,72 140,108 136,136 C 156,118 166,92 164,64 C 222,104 252,160 244,204 C 236,250 200,276 144,276 Z'" \
  -fill '#ffcc4d' -draw "path 'M 144,268 C 100,268 86,234 96,204 C 104,182 124,172 128,146 C 150,162 156,182 152,202 C 166,194 174,180 176,166 C 200,192 208,220 198,240 C 188,260 168,268 144,268 Z'" \
  "$work/fire.png"
shrink "$work/fire.png" "$out/1f525.png" 72x72

convert $(canvas 288) -fill '#d93a4a' -stroke none -draw "polygon 28,268 96,110 186,200" \
  -fill '#ffcc4d' -draw "polygon 60,194 80,146 96,214 70,236" \
  -fill '#55acee' -draw "circle 170,70 170,56" -fill '#77b255' -draw "rectangle 210,120 236,146" \
  -fill '#aa8dd8' -draw "polygon 120,40 140,30 150,70 130,80" -fill '#ffcc4d' -draw "circle 236,60 236,48" \
  -fill '#f4900c' -draw "polygon 200,200 236,186 246,206 210,222" "$work/tada.png"
shrink "$work/tada.png" "$out/1f389.png" 72x72

# --- YouTube: the channel's own emoji (a wombat, 48x48) and its member badge (16x16)
convert $(canvas 192) -fill '#8f7a63' -stroke '#5a4a3b' -strokewidth 8 \
  -draw "circle 44,48 44,20" -draw "circle 148,48 148,20" -draw "ellipse 96,104 80,72 0,360" \
  -stroke none -fill '#6b5947' -draw "ellipse 96,136 38,26 0,360" -fill '#2a211a' -draw "ellipse 96,124 16,10 0,360" \
  -draw "ellipse 64,92 9,12 0,360" -draw "ellipse 128,92 9,12 0,360" -fill '#ffffff' -draw "circle 67,88 67,84" \
  -draw "circle 131,88 131,84" "$work/wombat.png"
shrink "$work/wombat.png" "$out/yt-wombat.png" 48x48

convert $(canvas 64) -fill '#2ba640' -stroke none -draw "roundrectangle 2,2 62,62 14,14" -fill '#ffffff' \
  -draw "path 'M 32,50 C 14,38 12,28 16,20 C 20,12 30,12 32,22 C 34,12 44,12 48,20 C 52,28 50,38 32,50 Z'" \
  "$work/member.png"
shrink "$work/member.png" "$out/yt-member.png" 16x16

# --- Twitch badges (18x18 PNG)
badge() {  # NAME BACKGROUND DRAWING...
  local name="$1" background="$2"; shift 2
  convert $(canvas 72) -fill "$background" -stroke none -draw "roundrectangle 2,2 70,70 12,12" "$@" "$work/$name.png"
  shrink "$work/$name.png" "$out/badge-$name.png" 18x18
}
badge broadcaster '#e4252b' -fill '#ffffff' -draw "roundrectangle 12,24 46,52 5,5" -draw "polygon 44,38 62,26 62,50"
badge moderator '#1f9e3a' -fill '#ffffff' -draw "polygon 54,10 62,18 30,50 22,42" -draw "polygon 12,40 32,60 26,64 8,46" \
  -draw "polygon 14,54 22,62 14,66 8,60"
badge vip '#d6259e' -fill '#ffffff' -draw "polygon 36,12 60,34 36,62 12,34" -fill '#d6259e' -draw "polygon 36,24 48,34 36,48 24,34"
badge partner '#8045f0' -fill none -stroke '#ffffff' -strokewidth 9 -draw "polyline 16,36 30,50 56,22"
badge premium '#1f6fd1' -fill '#ffffff' -draw "polygon 12,52 12,22 26,36 36,16 46,36 60,22 60,52"
badge founder '#d99a22' -fill '#ffffff' -draw "polygon 36,10 43,28 62,28 47,40 53,60 36,48 19,60 25,40 10,28 29,28"
star="polygon 36,10 43,28 62,28 47,40 53,60 36,48 19,60 25,40 10,28 29,28"
for tier in 0:'#7d5fd6':'#ffffff' 3:'#2f8fb8':'#ffffff' 12:'#e0a426':'#3a2414'; do
  IFS=: read -r months background ink_colour <<<"$tier"
  badge "subscriber-$months" "$background" -fill "$ink_colour" -draw "$star"
done
echo "drawn into $out"
