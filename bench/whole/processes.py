"""The program's process tree (the program and its WebKit processes) as /proc shows it:
its members, their memory, processor time and bytes written, and its end."""
import os
import signal
import subprocess
import time

TICKS = os.sysconf("SC_CLK_TCK")


def children_by_parent():
    out = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        parent = int(text[text.rindex(")") + 2:].split()[1])
        out.setdefault(parent, []).append(int(entry))
    return out


def tree(root):
    children = children_by_parent()
    out = [root]
    for pid in out:
        out.extend(children.get(pid, []))
    return out


def memory(root):
    """The tree's memory, from one read of each process's smaps_rollup: "processes",
    (name, PSS MiB) of each process; "pss", their sum; "dirty", the sum of the private
    dirty pages, what the processes wrote themselves (heaps, stacks, written library
    data). Unlike PSS, or all private pages, the dirty pages do not move with the
    library code that other programs of the machine happen to map at the time."""
    processes = []
    dirty_kib = 0
    for pid in tree(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/smaps_rollup") as f:
                fields = {line.split(":")[0]: int(line.split()[1]) for line in f
                          if line.startswith(("Pss:", "Private_Dirty:"))}
        except OSError:
            continue
        if "Pss" not in fields:
            continue
        processes.append((name, fields["Pss"] / 1024))
        dirty_kib += fields.get("Private_Dirty", 0)
    return {"processes": processes, "pss": sum(mib for _, mib in processes),
            "dirty": dirty_kib / 1024}


def counters(root):
    """Each process's processor seconds (user and system) and bytes written to storage
    (write_bytes of /proc/PID/io: what reached the block layer or the page cache for
    it), by process id."""
    out = {}
    for pid in tree(root):
        try:
            with open(f"/proc/{pid}/stat") as f:
                text = f.read()
            with open(f"/proc/{pid}/io") as f:
                io = {line.split(":")[0]: int(line.split()[1]) for line in f}
        except OSError:
            continue
        fields = text[text.rindex(")") + 2:].split()
        out[pid] = ((int(fields[11]) + int(fields[12])) / TICKS, io.get("write_bytes", 0))
    return out


def spent(before, after):
    """Processor seconds and bytes written between two readings of counters(), a
    process that started in between counted whole."""
    cpu = 0.0
    written = 0
    for pid, (seconds, bytes_written) in after.items():
        start = before.get(pid, (0.0, 0))
        cpu += seconds - start[0]
        written += bytes_written - start[1]
    return cpu, written


def end_tree(process):
    processes = tree(process.pid)
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    deadline = time.monotonic() + 5
    for pid in processes[1:]:
        while time.monotonic() < deadline:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)
        else:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
