#!/usr/bin/env python3
"""Splits each relayed fragment's latency into stages, from `perf script` output of the kernel's
raw_syscalls tracepoints (x86-64 syscall numbers) recorded by bench/relay_stages.sh.

  relay_stages.py <round file> [<round file> ...]

A round file starts with a line naming the processes, "upstream=<pid> client=<pid>
<relay name>=<pid> ...", followed by `perf script -F comm,pid,tid,cpu,time,event,trace` output.
For every fragment a relay passes on (its epoll wait returns, it receives data, it sends):
  wake     the upstream's send call -> the relay's epoll wait returns
  work     the epoll wait returns -> the relay's send call (reading, decoding, encoding)
  send     the send call itself
  deliver  the send returns -> the client's receive returns
  total    the upstream's send call -> the client's receive returns
and, for the direct path, total alone. Prints each round's medians, then the median of the
rounds, in µs."""

import bisect
import re
import statistics
import sys

READS = {0, 19, 45, 47}  # read, readv, recvfrom, recvmsg
SENDS = {1, 20, 44, 46}  # write, writev, sendto, sendmsg
WAITS = {232, 281}  # epoll_wait, epoll_pwait
STAGES = ("wake", "work", "send", "deliver", "total")
# A fragment whose steps span longer than this is a mismatch (a request or reply head, a fragment
# of a stream that ended), not a relayed fragment.
MAX_TOTAL_US = 1500.0

LINE = re.compile(r"\s(\d+)/(\d+)\s+\[\d+\]\s+([\d.]+):\s+"
                  r"raw_syscalls:sys_(enter|exit):\s+NR\s+(\d+)(.*)")


def parse(lines):
    """(time µs, pid, tid, 'enter'|'exit', syscall number, return value) per syscall event."""
    events = []
    for line in lines:
        m = LINE.search(line)
        if not m:
            continue
        pid, tid, t, kind, nr, rest = m.groups()
        ret = 0
        if kind == "exit":
            ret = int(rest.split("=")[1]) if "=" in rest else 0
        events.append((float(t) * 1e6, int(pid), int(tid), kind, int(nr), ret))
    events.sort()
    return events


def times(events, pid, kind, numbers, data_only=False):
    """When the process's threads entered (or left) those syscalls; data_only: that returned > 0."""
    return [e[0] for e in events
            if e[1] == pid and e[3] == kind and e[4] in numbers and (not data_only or e[5] > 0)]


def relay_steps(events, pid):
    """(wait returned, send called, send returned) for each send that follows received data."""
    steps, pending = [], {}
    state = {}  # tid -> [time the wait returned, data received since]
    for t, p, tid, kind, nr, ret in events:
        if p != pid:
            continue
        s = state.setdefault(tid, [None, False])
        if kind == "exit" and nr in WAITS and ret > 0:
            s[0], s[1] = t, False
        elif kind == "exit" and nr in READS and ret > 0:
            s[1] = True
        elif kind == "enter" and nr in SENDS and s[0] is not None and s[1]:
            pending[tid] = (s[0], t)
            s[1] = False
        elif kind == "exit" and nr in SENDS and tid in pending:
            steps.append(pending.pop(tid) + (t,))
    return steps


def before(sorted_times, t):
    i = bisect.bisect_left(sorted_times, t)
    return sorted_times[i - 1] if i > 0 else None


def after(sorted_times, t):
    i = bisect.bisect_right(sorted_times, t)
    return sorted_times[i] if i < len(sorted_times) else None


def relay_stages(steps, upstream_sends, client_reads):
    stages = {name: [] for name in STAGES}
    for woke, send, sent in steps:
        up, got = before(upstream_sends, woke), after(client_reads, sent)
        if up is None or got is None or got - up > MAX_TOTAL_US:
            continue
        for name, value in zip(STAGES, (woke - up, send - woke, sent - send, got - sent, got - up)):
            stages[name].append(value)
    return stages


def direct_totals(upstream_sends, client_reads, relay_sends):
    """Upstream send -> client receive with no relay send between them."""
    totals = []
    for got in client_reads:
        up = before(upstream_sends, got)
        if up is None or got - up > MAX_TOTAL_US:
            continue
        relayed = after(relay_sends, up)
        if relayed is None or relayed > got:
            totals.append(got - up)
    return totals


def median(values):
    return statistics.median(values) if values else None


def cell(value):
    return f"{value:8.1f}" if value is not None else f"{'-':>8}"


def analyse(path):
    """{path name: {stage: median}} and fragment counts for one round file."""
    with open(path) as lines:
        pids = dict(field.split("=") for field in next(lines).split())
        events = parse(lines)
    upstream, client = int(pids.pop("upstream")), int(pids.pop("client"))
    upstream_sends = times(events, upstream, "enter", SENDS)
    client_reads = times(events, client, "exit", READS, data_only=True)
    relay_sends = sorted(t for pid in pids.values() for t in times(events, int(pid), "enter", SENDS))
    medians, counts = {}, {}
    for name, pid in pids.items():
        stages = relay_stages(relay_steps(events, int(pid)), upstream_sends, client_reads)
        medians[name] = {stage: median(stages[stage]) for stage in STAGES}
        counts[name] = len(stages["total"])
    direct = direct_totals(upstream_sends, client_reads, relay_sends)
    medians["direct"] = {stage: None for stage in STAGES} | {"total": median(direct)}
    counts["direct"] = len(direct)
    return medians, counts


def print_table(title, medians, counts):
    print(title)
    print(f"  {'path':8} {'fragments':>10} " + " ".join(f"{name:>8}" for name in STAGES))
    for name, stages in medians.items():
        print(f"  {name:8} {counts[name]:10} " + " ".join(cell(stages[s]) for s in STAGES))


def main():
    rounds = [analyse(path) for path in sys.argv[1:]]
    for number, (medians, counts) in enumerate(rounds, 1):
        print_table(f"round {number} (median µs)", medians, counts)
    names = rounds[0][0].keys()
    overall = {name: {stage: median([m[name][stage] for m, _ in rounds
                                     if m[name][stage] is not None])
                      for stage in STAGES} for name in names}
    totals = {name: sum(c[name] for _, c in rounds) for name in names}
    print_table(f"median of {len(rounds)} rounds (µs)", overall, totals)
    first, second = list(names)[:2]
    gaps = " ".join(f"{m[second]['work'] - m[first]['work']:+.1f}" for m, _ in rounds
                    if m[first]["work"] is not None and m[second]["work"] is not None)
    print(f"work, {second} - {first} by round (µs): {gaps}")


if __name__ == "__main__":
    main()
