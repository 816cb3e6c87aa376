# Whether a screenshot shows the screen as it was, dimmed as the selection window shows its frozen
# copy, pixel for pixel: fits AFTER = a * BEFORE + b over the brightness of the area and counts the
# pixels more than 24 levels off the fit. A copy shifted by one pixel puts the 2-pixel lines of a
# backdrop's grid off, one squeezed into a smaller window drifts from them, and a panel left above
# the window is not dimmed. Prints the fit; exits 0 when it is a dimming (a between 0.35 and 0.65)
# with at most 0.3 % of the pixels off.
#   python3 frozen_match.py BEFORE AFTER X,Y,WIDTH,HEIGHT [LEAVE_OUT_X,Y,WIDTH,HEIGHT…]
import sys
from PIL import Image

area = tuple(map(int, sys.argv[3].split(",")))
x, y, w, h = area
before = Image.open(sys.argv[1]).convert("L").crop((x, y, x + w, y + h)).tobytes()
after = Image.open(sys.argv[2]).convert("L").crop((x, y, x + w, y + h)).tobytes()
keep = bytearray(b"\x01") * (w * h)
for part in sys.argv[4:]:
    lx, ly, lw, lh = map(int, part.split(","))
    left, right = max(0, lx - x), min(w, lx - x + lw)
    for row in range(max(0, ly - y), min(h, ly - y + lh)):
        if right > left:
            keep[row * w + left:row * w + right] = bytes(right - left)

n = sx = sy = sxx = sxy = 0
for b, a, k in zip(before, after, keep):
    if k:
        n += 1
        sx += b
        sy += a
        sxx += b * b
        sxy += b * a
spread = n * sxx - sx * sx
if n == 0 or spread == 0:
    print("the area before is one plain colour: nothing to compare")
    sys.exit(2)
slope = (n * sxy - sx * sy) / spread
offset = (sy - slope * sx) / n
off = 0
rows = {}
for i, (b, a, k) in enumerate(zip(before, after, keep)):
    if k and abs(a - (slope * b + offset)) > 24:
        off += 1
        rows[i // w] = rows.get(i // w, 0) + 1
worst = sorted(rows, key=rows.get, reverse=True)[:5]
print(f"after = {slope:.3f} * before + {offset:.1f}, {off / n * 100:.2f} % of the pixels off"
      + (f" (most in rows {', '.join(str(r + y) for r in sorted(worst))})" if worst else ""))
sys.exit(0 if 0.35 <= slope <= 0.65 and off <= n * 0.003 else 1)
