# The road benchmark's helper (see bench/road.sh), run with Debian's python3 and its Pillow.
#   road_figures.py screen OUT.png WIDTH HEIGHT
#       draws the text-like screen the captures see.
#   road_figures.py memory PROGRAM_PID [KEEP]
#       waits until the memory of the program and its web processes has settled and prints it as
#       one line of JSON; with KEEP, leaves each process's smaps in KEEP-<process>.smaps.
#   road_figures.py figures STAMPS PROGRAM_STDERR AI_TIMES SCREEN.png X Y WIDTH HEIGHT
#       prints the median of every hop per case, Pillow's image step on the same monitor, and memory.
#   road_figures.py table NAME=STAMPS…
#       prints the memory of several runs (one a desktop) side by side.
import io
import json
import os
import random
import re
import statistics
import sys
import time
from array import array

from PIL import Image, ImageDraw


def draw_screen(path, width, height):
    image = Image.new("RGB", (width, height), "white")
    draw = ImageDraw.Draw(image)
    words = "der die das Bildschirm Antwort Aufnahme Fenster Einstellung Vorlage Frage Modell Overlay".split()
    rng = random.Random(7)
    for y in range(8, height - 12, 16):
        x = 8 + rng.randrange(0, 40)
        while x < width - 120:
            word = rng.choice(words)
            draw.text((x, y), word, fill=(rng.randrange(0, 60),) * 3)
            x += 7 * len(word) + 6
    image.save(path)


def target_size(width, height):
    # The longest side at most 1568, as the program sizes its images.
    scale = min(1.0, 1568 / max(width, height))
    return max(1, round(width * scale)), max(1, round(height * scale))


def pillow_step(screen, box, runs=7):
    monitor = Image.open(screen).convert("RGB").crop(box)
    size = target_size(monitor.width, monitor.height)
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        out = io.BytesIO()
        monitor.resize(size, Image.BILINEAR).save(out, "PNG", compress_level=1)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times), size


def read_presses(stamps_path):
    presses, memory = [], {}
    for line in open(stamps_path):
        parts = line.split()
        if parts[0] in ("key", "release"):
            if parts[0] == "key":
                presses.append({"case": parts[1], "key": int(parts[2])})
            else:
                presses[-1]["release"] = int(parts[2])
        elif parts[0].startswith("memory"):
            memory[parts[0]] = json.loads(line.split(None, 1)[1])
    return presses, memory


# ---- memory ----
# Counted: the program and the engine's processes that it started (web and network processes),
# nothing else that may run below it. PSS shares each page among every process on the machine
# that maps it, so its file part moves whenever other programs load or unload the same libraries
# (other test runs on a shared machine do). Where the page frames can be read (as root), the
# figure "alone" counts every page that the counted processes hold once, as PSS would show if
# they ran alone; the anonymous part of PSS does not depend on other processes either way.

def own_processes(program_pid):
    pids = [program_pid]
    for task in os.listdir(f"/proc/{program_pid}/task"):
        try:
            children = open(f"/proc/{program_pid}/task/{task}/children").read().split()
        except OSError:
            continue
        for child in children:
            try:
                exe = os.path.basename(os.readlink(f"/proc/{child}/exe"))
            except OSError:
                continue
            if exe.startswith("WebKit") and exe.endswith("Process"):
                pids.append(int(child))
    return pids


def rollup(pid):
    fields = {}
    for line in open(f"/proc/{pid}/smaps_rollup"):
        parts = line.split()
        if len(parts) == 3 and parts[2] == "kB":
            fields[parts[0].rstrip(":")] = int(parts[1])
    return fields


def process_name(pid, program_pid):
    if pid == program_pid:
        return "program"
    exe = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    return {"WebKitWebProcess": "web", "WebKitNetworkProcess": "network"}.get(exe, exe)


def resident_frames(pid, frames):
    """Adds the page frame numbers of the process's resident pages; False when they read as 0."""
    ranges, current = [], None
    for line in open(f"/proc/{pid}/smaps"):
        found = re.match(r"^([0-9a-f]+)-([0-9a-f]+) ", line)
        if found:
            current = (int(found.group(1), 16) >> 12, int(found.group(2), 16) >> 12)
        elif line.startswith("Rss:") and line.split()[1] != "0":
            ranges.append(current)
    chunk = 1 << 17
    empty = bytes(chunk * 8)
    seen_present = seen_frame = False
    with open(f"/proc/{pid}/pagemap", "rb", buffering=0) as pagemap:
        for first, end in ranges:
            page = first
            while page < end:
                count = min(chunk, end - page)
                pagemap.seek(page * 8)
                data = pagemap.read(count * 8)
                page += count
                if data == empty[: len(data)]:
                    continue
                entries = array("Q")
                entries.frombytes(data)
                for entry in entries:
                    if entry >> 63:
                        seen_present = True
                        frame = entry & ((1 << 55) - 1)
                        if frame:
                            seen_frame = True
                            frames.add(frame)
    return seen_frame or not seen_present


def memory_sample(program_pid):
    processes = {}
    for pid in own_processes(program_pid):
        try:
            fields = rollup(pid)
            name = process_name(pid, program_pid)
        except OSError:
            continue
        processes[name] = {key: fields.get(key, 0) for key in ("Pss", "Pss_Anon", "Pss_File", "Pss_Shmem")}
    return processes


def memory(program_pid, keep=None, interval=0.5, at_least=3.0, steady=2.0, at_most=20.0):
    """Samples until PSS has moved by less than 1 MiB over `steady` seconds: the engine frees
    caches and collects garbage on timers after an answer, and the program's arenas shrink."""
    started = time.monotonic()
    totals = []
    while True:
        sample = memory_sample(program_pid)
        totals.append(sum(p["Pss"] for p in sample.values()))
        waited = time.monotonic() - started
        window = totals[-int(steady / interval) - 1 :]
        settled = len(window) > steady / interval and max(window) - min(window) < 1024
        if waited >= at_most or (waited >= at_least and settled):
            break
        time.sleep(interval)
    frames = set()
    alone = 0
    for pid in own_processes(program_pid):
        try:
            if not resident_frames(pid, frames):
                frames = None
                break
        except OSError:
            frames = None
            break
    if frames is not None:
        alone = len(frames) * os.sysconf("SC_PAGE_SIZE") // 1024
    if keep:
        for pid in own_processes(program_pid):
            try:
                with open(f"/proc/{pid}/smaps") as source, open(f"{keep}-{process_name(pid, program_pid)}.smaps", "w") as out:
                    out.write(source.read())
            except OSError:
                pass
    print(json.dumps({"processes": sample, "alone": alone, "settled_s": round(waited, 1)}))


def read_traces(path):
    traces = []
    for line in open(path, errors="replace"):
        parts = line.split()
        if len(parts) == 4 and parts[0] == "trace":
            traces.append((parts[1], int(parts[2]), int(parts[3])))
    return traces


def assign(presses, traces, requests):
    for index, press in enumerate(presses):
        end = presses[index + 1]["key"] if index + 1 < len(presses) else float("inf")
        inside = [t for t in traces if press["key"] <= t[2] < end]
        shortcut = next((t for t in inside if t[0] == "shortcut"), None)
        started = next((t for t in inside if t[0] == "started"), None)
        if shortcut:
            press["shortcut"] = shortcut[2]
        if started:
            capture = started[1]
            for name, capture_id, at in inside:
                if capture_id == capture and name != "shortcut":
                    press.setdefault(name, at)
        if index < len(requests):
            press["wire"] = requests[index]


def hop(press, a, b):
    return press[b] - press[a] if a in press and b in press else None


def median_row(presses, a, b):
    values = [v for v in (hop(p, a, b) for p in presses) if v is not None]
    if not values:
        return "      -"
    return f"{statistics.median(values):7.0f}  (min {min(values)}, max {max(values)}, n {len(values)})"


def figures(stamps, stderr, ai_times, screen, x, y, width, height):
    presses, memory = read_presses(stamps)
    requests = [int(line.split()[2]) for line in open(ai_times)]
    assign(presses, read_traces(stderr), requests)
    pillow_ms, size = pillow_step(screen, (x, y, x + width, y + height))
    print(f"road benchmark, monitor {width}x{height} -> {size[0]}x{size[1]}, medians in ms")
    full_hops = [
        ("xdotool key -> shortcut in the core", "key", "shortcut"),
        ("shortcut -> capture://started", "shortcut", "started"),
        ("started -> monitor grabbed", "started", "grabbed"),
        ("grabbed -> capture://captured (stored)", "grabbed", "captured"),
        ("captured -> capture_ask in the core", "captured", "ask"),
        ("capture_ask -> PNG ready", "ask", "png"),
        ("PNG ready -> request on the wire", "png", "wire"),
        ("shortcut -> request on the wire", "shortcut", "wire"),
    ]
    totals = {}
    for case, title in (("hidden", "full screen, no own window visible"),
                        ("overlay", "full screen, overlay of the previous answer visible")):
        chosen = [p for p in presses if p["case"] == case]
        print(f"\n{title} ({len(chosen)} presses)")
        for label, a, b in full_hops:
            print(f"  {label:46s}{median_row(chosen, a, b)}")
        values = [v for v in (hop(p, "shortcut", "wire") for p in chosen) if v is not None]
        totals[case] = statistics.median(values) if values else None
    region = [p for p in presses if p["case"] == "region"]
    print(f"\nregion ({len(region)} presses)")
    for label, a, b in [
        ("xdotool key -> shortcut in the core", "key", "shortcut"),
        ("shortcut -> capture://started", "shortcut", "started"),
        ("started -> monitor grabbed", "started", "grabbed"),
        ("grabbed -> capture://captured (stored)", "grabbed", "captured"),
        ("captured -> selection_image in the core", "captured", "image"),
        ("selection_image -> JPEG ready", "image", "jpeg"),
        ("JPEG ready -> selection_show (page decoded)", "jpeg", "show"),
        ("selection_show -> shown (window steps)", "show", "shown"),
        ("captured -> selection shown (frozen image)", "captured", "shown"),
        ("shortcut -> selection shown", "shortcut", "shown"),
        ("mouse release -> selection end in the core", "release", "finish"),
        ("selection end -> capture_ask in the core", "finish", "ask"),
        ("capture_ask -> PNG ready", "ask", "png"),
        ("PNG ready -> request on the wire", "png", "wire"),
        ("mouse release -> request on the wire", "release", "wire"),
    ]:
        print(f"  {label:46s}{median_row(region, a, b)}")
    ours = [v for v in (hop(p, "ask", "png") for p in presses if p["case"] in ("hidden", "overlay")) if v is not None]
    print(f"\nimage step: ours (capture_ask -> PNG ready, full screen) {statistics.median(ours):.0f} ms, "
          f"Pillow (BILINEAR + PNG level 1) {pillow_ms:.0f} ms")
    for case in ("hidden", "overlay"):
        if totals[case] is not None:
            print(f"ratio shortcut -> wire / Pillow, {case}: {totals[case] / pillow_ms:.2f}")
    print_memory(memory)


def mib(kib):
    return f"{kib / 1024:.1f}"


MEMORY_POINTS = (
    ("memory-idle", "idle"),
    ("memory-first", "after 1 capture"),
    ("memory-30", "after 30 captures"),
    ("memory-240", "after 240 captures"),
)


def total(record, field="Pss"):
    return sum(p[field] for p in record["processes"].values())


def goals(memory):
    """The goals for a day of captures, each as (text, figure in MiB, limit), where measured."""
    out = []
    if "memory-idle" in memory:
        out.append(("idle PSS", total(memory["memory-idle"]) / 1024, 150))
    if "memory-idle" in memory and "memory-240" in memory:
        out.append(("PSS after 240 over idle", (total(memory["memory-240"]) - total(memory["memory-idle"])) / 1024, 60))
    if "memory-30" in memory and "memory-240" in memory:
        growth = total(memory["memory-240"], "Pss_Anon") - total(memory["memory-30"], "Pss_Anon")
        out.append(("anonymous growth 30 -> 240", growth / 1024, 10))
    return out


def print_memory(memory):
    print("\nmemory, all processes, PSS in MiB (anonymous part)")
    for key, title in MEMORY_POINTS:
        if key not in memory:
            continue
        record = memory[key]
        parts = ", ".join(
            f"{name} {mib(p['Pss'])} ({mib(p['Pss_Anon'])})" for name, p in record["processes"].items()
        )
        alone = f"; alone {mib(record['alone'])}" if record["alone"] else ""
        print(f"  {title:20s}{mib(total(record)):>7s} ({mib(total(record, 'Pss_Anon'))}): {parts}{alone}"
              f" (settled after {record['settled_s']} s)")
    for text, figure, limit in goals(memory):
        print(f"  {text}: {figure:.1f} MiB; goal: at most {limit} MiB")


def table(runs):
    """One row per memory point, for each run its total PSS with the anonymous part."""
    loaded = [(name, read_presses(path)[1]) for name, path in runs]
    print("\nmemory, all processes, PSS in MiB (anonymous part), by desktop")
    print(f"  {'':42s}" + "".join(f"{name:>22s}" for name, _ in loaded))
    for key, title in MEMORY_POINTS:
        cells = []
        for _, memory in loaded:
            record = memory.get(key)
            cells.append(f"{mib(total(record))} ({mib(total(record, 'Pss_Anon'))})" if record else "-")
        print(f"  {title:42s}" + "".join(f"{cell:>22s}" for cell in cells))
    for index, (text, _, limit) in enumerate(goals(loaded[0][1])):
        cells = []
        for _, memory in loaded:
            found = goals(memory)
            cells.append(f"{found[index][1]:.1f}" if index < len(found) else "-")
        print(f"  {text + f' (goal: at most {limit})':42s}" + "".join(f"{cell:>22s}" for cell in cells))


def main():
    if sys.argv[1] == "screen":
        draw_screen(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif sys.argv[1] == "memory":
        memory(int(sys.argv[2]), sys.argv[3] if len(sys.argv) > 3 else None)
    elif sys.argv[1] == "table":
        table([arg.split("=", 1) for arg in sys.argv[2:]])
    else:
        figures(*sys.argv[2:6], *(int(v) for v in sys.argv[6:10]))


if __name__ == "__main__":
    main()
