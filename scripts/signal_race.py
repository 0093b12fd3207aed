#!/usr/bin/env python3
"""Random SIGTERM, SIGINT and SIGHUP during slowed moves: no hidden file left.

Trial after trial, stamps a three-page file page by page into a fresh folder
(the range name "Piece  5 to 7 - three.pdf", through the first name
"Piece  5 - three.pdf"), each name holding an older output or not, under
strace, which holds every renameat2 for a while on its way out (the swap,
the move aside, the claim), and sends the driver one of the three signals at
a random moment. A trial fails when a hidden entry (".NAME.quillet-...")
is left in the folder, or when the range name, which held an older output,
is left empty.

Prints each failed trial and the counts, and exits 1 when any trial failed.
A test tool, not part of the product.

  scripts/signal_race.py [--driver build/stamp-driver] [--trials 300]
                         [--delay-ms 0] [--bindfs] [--seed 1]

--delay-ms 0 draws the delay of each trial (20 to 400 ms). --bindfs runs in
a bindfs view of a private folder (a FUSE file system without the swap).
Needs strace; --bindfs needs bindfs and a usable /dev/fuse.
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bindfs_race import minimal_pdf, mount, unmount  # noqa: E402

NAMES = ["Piece  5 - three.pdf", "Piece  5 to 7 - three.pdf"]
OLDER = b"%PDF-1.4\n% an older output\n"


def driver_child(strace_pid):
    """The driver strace started (strace forks a short test child first)."""
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            with open("/proc/%d/task/%d/children" % (strace_pid, strace_pid)) as f:
                for kid in f.read().split():
                    with open("/proc/%s/comm" % kid) as comm:
                        if comm.read().startswith("stamp-driver"):
                            return int(kid)
        except OSError:
            pass
        time.sleep(0.002)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--driver", default="build/stamp-driver")
    parser.add_argument("--trials", type=int, default=300)
    parser.add_argument("--delay-ms", type=int, default=0)
    parser.add_argument("--bindfs", action="store_true")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    driver = os.path.abspath(args.driver)
    rng = random.Random(args.seed)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    work = tempfile.mkdtemp(prefix="signal-race-")
    source = os.path.join(work, "three.pdf")
    minimal_pdf(source, 3)
    base = os.path.join(work, "dest")
    os.makedirs(base)
    mounted = None
    if args.bindfs:
        mounted = os.path.join(work, "view")
        os.makedirs(mounted)
        mount(base, mounted)
        base = mounted
    counts = {"trials": 0, "killed": 0, "finished": 0, "failed": 0}
    try:
        for trial in range(args.trials):
            folder = os.path.join(base, "t%d" % trial)
            os.makedirs(folder)
            delay = args.delay_ms * 1000 or rng.choice([20000, 60000, 150000, 400000])
            present = [n for n in NAMES if args.delay_ms or rng.random() < 0.6]
            for name in present:
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(OLDER)
            strace = subprocess.Popen(
                ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=renameat2,linkat",
                 "-e", "inject=renameat2:delay_exit=%d" % delay, driver, "--dest", folder, "--number", "5",
                 "--naming", "1", "--all-pages", "--increment", source],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            child = driver_child(strace.pid)
            sent = rng.choice([signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
            time.sleep(rng.uniform(0.02, 4.2 * delay / 1e6 + 0.05))
            if child is not None:
                try:
                    os.kill(child, sent)
                except ProcessLookupError:
                    pass
            strace.wait()
            counts["trials"] += 1
            counts["finished" if strace.returncode == 0 else "killed"] += 1
            left = sorted(os.listdir(folder))
            hidden = [n for n in left if n.startswith(".")]
            if hidden or (NAMES[1] in present and NAMES[1] not in left):
                counts["failed"] += 1
                print("trial %d (%s, %d ms): %r" % (trial, sent.name, delay // 1000, left), flush=True)
            shutil.rmtree(folder)
    finally:
        if mounted:
            unmount(mounted)
        shutil.rmtree(work, ignore_errors=True)
    print(" ".join("%s %d" % item for item in counts.items()))
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
