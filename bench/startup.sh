#!/usr/bin/env bash
# Start-up of the core, headless, beside the program as it was before the window became a
# program of its own (commit b4b754b): the time from the start to the "Control panel:" line and
# the idle resident memory (VmRSS a second after that line), medians of 20 starts each. The CPU
# time the process spent up to the line is printed too: on a busy machine the wall time is mostly
# waiting for a core.
#
#   bench/startup.sh [earlier program] [starts, default 20]
#
# Both are optimised builds: this checkout's in build/startup, the earlier one (unless its path
# is given) from the commit's files in build/startup-before; each is built on first use.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
before=${1:-}
starts=${2:-20}
baseline=b4b754b
source "$root/bench/common.sh"
needs python3 git

# build_core <source folder> <build folder>: the optimised core, two compile jobs at most.
build_core() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRISEL_TESTS=OFF >/dev/null
  cmake --build "$2" --target brisel -- -j2 -l2 >"$scratch/build.log" ||
    { cat "$scratch/build.log" >&2; exit 1; }
}

build_core "$root" "$root/build/startup"
if [ -z "$before" ]; then
  earlier="$root/build/startup-before"
  if [ ! -f "$earlier/src/CMakeLists.txt" ]; then
    mkdir -p "$earlier/src"
    git -C "$root" archive "$baseline" | tar -x -C "$earlier/src"
    # The page's packages as this checkout has them, when the lock file is the same.
    if cmp -s "$root/frontend/package-lock.json" "$earlier/src/frontend/package-lock.json"; then
      ln -s "$root/frontend/node_modules" "$earlier/src/frontend/node_modules"
    else
      (cd "$earlier/src/frontend" && npm ci --no-audit --no-fund >/dev/null)
    fi
  fi
  build_core "$earlier/src" "$earlier/build"
  before="$earlier/build/brisel"
fi

python3 - "$before" "$root/build/startup/brisel" "$starts" "$scratch" <<'PY'
import os, shutil, signal, statistics, subprocess, sys, tempfile, time

before, after, starts, scratch = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]

def one_start(program):
    """Milliseconds to the panel line, resident kB once idle, and what that memory is."""
    folder = tempfile.mkdtemp(dir=scratch)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["APPDATA"] = folder
    began = time.perf_counter()
    proc = subprocess.Popen([program, "--headless"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env)
    line = proc.stdout.readline().decode()
    elapsed = (time.perf_counter() - began) * 1000
    cpu = sum(int(open(f"/proc/{proc.pid}/task/{task}/schedstat").read().split()[0])
              for task in os.listdir(f"/proc/{proc.pid}/task")) / 1e6
    if not line.startswith("Control panel: "):
        raise SystemExit(f"{program} printed no panel line")
    time.sleep(1)
    status = open(f"/proc/{proc.pid}/status").read()
    fields = dict(l.split(":", 1) for l in status.splitlines() if ":" in l)
    kb = lambda name: int(fields[name].split()[0])
    proc.send_signal(signal.SIGTERM)
    proc.wait()
    shutil.rmtree(folder, ignore_errors=True)
    return elapsed, cpu, kb("VmRSS"), kb("RssFile"), kb("RssAnon"), int(fields["Threads"])

def libraries(program):
    out = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    return len([l for l in out.splitlines() if "=>" in l or l.strip().startswith("/")])

rows = []
for name, program in (("before", before), ("after", after)):
    runs = [one_start(program) for _ in range(starts)]
    med = lambda i: statistics.median(r[i] for r in runs)
    rows.append((name, med(0), med(1), med(2) / 1024, med(3) / 1024, med(4) / 1024, med(5),
                 libraries(program)))

print(f"headless start-up, medians of {starts} starts (targets: panel line <= 50 ms, "
      "idle resident <= 15 MB)")
print(f"{'':8}{'panel line ms':>15}{'CPU ms':>8}{'resident MB':>13}{'file MB':>9}"
      f"{'anon MB':>9}{'threads':>9}{'libraries':>11}")
for name, ms, cpu, rss, file_mb, anon, threads, libs in rows:
    print(f"{name:8}{ms:15.1f}{cpu:8.1f}{rss:13.1f}{file_mb:9.1f}{anon:9.1f}{threads:9.0f}"
          f"{libs:11d}")
PY
