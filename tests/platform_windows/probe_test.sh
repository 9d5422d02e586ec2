#!/usr/bin/env bash
# velmor-platform-probe under Wine, checked from the X side: the colour it grabs is the root window's
# (painted by scripts/test-windows), and after "move" xdotool finds the X pointer on the pixel asked
# for, give or take the one pixel of the system's own rounding. Needs DISPLAY, WINEPREFIX and
# VELMOR_TEST_SCREEN / VELMOR_TEST_ROOT_COLOUR as scripts/test-windows sets them.
set -euo pipefail
probe="$1"
: "${VELMOR_TEST_SCREEN:?run through scripts/test-windows}" "${VELMOR_TEST_ROOT_COLOUR:?}"
width="${VELMOR_TEST_SCREEN%x*}"
height="${VELMOR_TEST_SCREEN#*x}"

monitors="$(wine "$probe" monitors | tr -d '\r')"
[ "$monitors" = "0 0 0 $width $height" ] || { echo "monitors: got '$monitors'"; exit 1; }

colour="$(wine "$probe" grab $((width - 3)) $((height - 3)) | tr -d '\r')"
[ "$colour" = "$VELMOR_TEST_ROOT_COLOUR" ] || { echo "grab: got $colour, the root is $VELMOR_TEST_ROOT_COLOUR"; exit 1; }

near() { local d=$(($1 - $2)); [ "${d#-}" -le 1 ]; }
for target in "0.25 0.75" "0.5 0.5" "0.9 0.1"; do
  read -r x y < <(wine "$probe" move $target | tr -d '\r')
  eval "$(xdotool getmouselocation --shell)"
  if ! near "$X" "$x" || ! near "$Y" "$y"; then
    echo "move $target: asked for $x,$y, the X pointer is at $X,$Y"
    exit 1
  fi
done
echo "probe: monitors, grab and move agree with the X server"
