#!/usr/bin/env python3
"""Many programs racing on the same names in a folder without the swap.

Mounts a bindfs view of a private temporary folder (a FUSE file system that
cannot swap two names nor rename without replacing), then, round after
round, starts PROGRAMS stamp-driver processes at once, each stamping the same
three files under their own names (the pattern "#f": the same three output
names for all) into that one folder. The
programs of a round start stamping together (each holds before its first
file until all are ready), and each holds a moment after its files, still
running, so that the others must take its files for another running
program's. Every program stamps its
own numbers: a file reported written is lost when, once the round is over,
it no longer holds its own number (the one of the source its name comes
from) in that program's run.

With --range, each source has three pages, each page gets a number of its
own and each file is renamed after its range ("a to 7.pdf"). All programs
then stamp the same numbers, so that the range names are raced for too, and
each marks its pages with a line of its own: a file is lost unless every
one of its source's numbers and that program's line are on its pages.

With --pattern "", the files are named as the program names them by
default ("Piece  5 - a.pdf", its range "Piece  5 to 7 - a.pdf").

With --users-files, before each round a file no Quillet wrote is put at
each name a program would give a counter (" (2)"), at the first names and
at the range names; each must be there, whole, when the round is over.

Prints, per round and in all, the files reported written and the files
lost, and exits 1 when any was lost. A test tool, not part of the product.

  scripts/bindfs_race.py [--driver build/stamp-driver] [--programs 16]
                         [--rounds 3] [--hold 0.5] [--range] [--users-files]
                         [--pattern "#f"|""]

Needs bindfs, a usable /dev/fuse, pdftotext (poppler-utils), and for
--range qpdf.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time


def minimal_pdf(path, pages=1):
    """A PDF of `pages` empty pages."""
    kids = " ".join("%d 0 R" % (3 + i) for i in range(pages))
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids.encode(), pages)]
    objects += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"] * pages
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)


def pages_pdf(path, one_page, pages):
    """The one-page PDF `one_page` `pages` times over."""
    subprocess.run(["qpdf", "--empty", "--pages"] + [one_page] * pages + ["--", path], check=True)


def source_of(path, sources):
    """The source a written name comes from: "a.pdf", "a (2).pdf", "a to 7.pdf",
    "a (2) to 7.pdf" and "Piece  5 to 7 - a (2).pdf" all come from "a.pdf"."""
    name = os.path.basename(path)
    for i, source in enumerate(sources):
        base = os.path.splitext(os.path.basename(source))[0]
        if re.search(r"(?:^|- )" + re.escape(base) + r"(?: \(\d+\))?(?: to \d+)?(?: \(\d+\))?\.pdf$", name):
            return i
    return None


def users_names(names, pages, first, pattern):
    """The names at which a counter would be given: the first names' and the
    range names' " (2)" (to " (4)" for the range names under the program's own
    naming, where the first name's counter is carried), under the pattern "#f" or the program's own naming
    ("Piece  5 - a.pdf")."""
    out = []
    for i, name in enumerate(names):
        base, ext = os.path.splitext(name)
        number = first + i * pages
        last = number + pages - 1
        if pattern == "#f":
            out.append("%s (2)%s" % (base, ext))
            if pages > 1:
                out.append("%s to %d (2)%s" % (base, last, ext))
                out.append("%s (2) to %d%s" % (base, last, ext))
        else:
            out.append("Piece  %d - %s (2)%s" % (number, base, ext))
            if pages > 1:
                # A first name's counter is carried to its range name.
                for k in (2, 3, 4):
                    out.append("Piece  %d to %d - %s (%d)%s" % (number, last, base, k, ext))
    return out


def mount(source, target):
    result = subprocess.run(["bindfs", source, target], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("bindfs could not mount: " + (result.stderr.strip() or "exit %d" % result.returncode))


def unmount(target):
    for command in (["fusermount", "-u", target], ["umount", target]):
        if shutil.which(command[0]) and subprocess.run(command, capture_output=True).returncode == 0:
            return


def page_text(path):
    result = subprocess.run(["pdftotext", "-q", path, "-"], capture_output=True, text=True)
    return result.stdout if result.returncode == 0 else None


class Program:
    """One driver: its output read as it comes, released a moment after it
    says it is holding."""

    def __init__(self, driver, args, env, hold):
        self.written = []
        self.refused = []
        self.ready = threading.Event()
        self.holds = 0
        self.process = subprocess.Popen([driver] + args, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        env=env, text=True)
        self.reader = threading.Thread(target=self.read, args=(hold,))
        self.reader.start()

    def read(self, hold):
        for line in self.process.stdout:
            line = line.rstrip("\n")
            if line.startswith("written: "):
                self.written.append(line[len("written: "):])
            elif line.startswith("refused: "):
                self.refused.append(line[len("refused: "):])
            elif line == "holding":
                self.holds += 1
                if self.holds == 1:
                    # Before its first file: waits for the others.
                    self.ready.set()
                    continue
                time.sleep(hold)
                try:
                    self.process.stdin.close()
                except OSError:
                    pass
        self.ready.set()

    def go(self):
        try:
            self.process.stdin.write("go\n")
            self.process.stdin.flush()
        except OSError:
            pass

    def wait(self, timeout):
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--driver", default=os.path.join(here, "..", "build", "stamp-driver"))
    parser.add_argument("--programs", type=int, default=16)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--hold", type=float, default=0.5,
                        help="seconds each program stays after its files")
    parser.add_argument("--timeout", type=float, default=300)
    parser.add_argument("--range", action="store_true",
                        help="three pages a source, a number a page, each file renamed after its range")
    parser.add_argument("--pattern", default="#f",
                        help='the name pattern; "" for the program\'s own naming ("Piece  5 - a.pdf")')
    parser.add_argument("--users-files", action="store_true",
                        help="a file no Quillet wrote at each name a counter would give")
    parser.add_argument("--verbose", action="store_true", help="name each file lost")
    args = parser.parse_args()
    driver = os.path.abspath(args.driver)
    if not os.access(driver, os.X_OK):
        sys.exit("no stamp driver at " + driver + " (build first)")
    for tool in ("bindfs", "pdftotext") + (("qpdf",) if args.range else ()):
        if not shutil.which(tool):
            sys.exit(tool + " is missing")

    work = tempfile.mkdtemp(prefix="quillet-race-")
    os.chmod(work, 0o700)
    backing, view, sources, runtime = (os.path.join(work, n)
                                       for n in ("backing", "view", "sources", "runtime"))
    for folder in (backing, view, sources, runtime):
        os.mkdir(folder, 0o700)
    names = ["a.pdf", "b.pdf", "c.pdf"]
    files = [os.path.join(sources, n) for n in names]
    pages = 3 if args.range else 1
    for f in files:
        if pages == 1:
            minimal_pdf(f)
        else:
            one = os.path.join(work, "one.pdf")
            minimal_pdf(one)
            pages_pdf(f, one, pages)
    # With --range all programs stamp the same numbers, told apart by a
    # line of their own.
    shared_first = 5
    if args.pattern not in ("#f", ""):
        sys.exit('--pattern is "#f" or ""')
    users = users_names(names, pages, shared_first, args.pattern) if args.users_files else []
    users_bytes = b"a user's own file, not a PDF\n"
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen")

    mount(backing, view)
    total_written = total_lost = total_refused = total_users_lost = 0
    try:
        for round_ in range(1, args.rounds + 1):
            for name in users:
                with open(os.path.join(view, name), "wb") as f:
                    f.write(users_bytes)
            programs = []
            for k in range(args.programs):
                first = shared_first if args.range else round_ * 100000 + k * 100 + 1
                tag = "Q%dx%d" % (round_, k)
                extra = ["--all-pages", "--increment", "--line1", tag] if args.range else []
                programs.append((first, tag, Program(driver, [
                    "--dest", view, "--number", str(first), "--naming", "1"]
                    + (["--name-pattern", args.pattern] if args.pattern else []) + [
                    "--hold-after", "0",
                    "--hold-after", str(len(files))] + extra + files, env, args.hold)))
            for _, _, program in programs:
                program.ready.wait(args.timeout)
            for _, _, program in programs:
                program.go()
            for _, _, program in programs:
                program.wait(args.timeout)
            written = lost = refused = 0
            for first, tag, program in programs:
                refused += len(program.refused)
                if args.verbose:
                    for line in program.refused:
                        print("  refused: " + line)
                # A refused file does not move the number on: the files
                # written take the numbers in turn, in the sources' order.
                stamped = [i for i, f in enumerate(files)
                           if not any(r.startswith(f + ": ") for r in program.refused)]
                for j, path in enumerate(program.written):
                    written += 1
                    # Its own numbers, and the program's line where there is
                    # one; its name must come from its own source.
                    text = page_text(path) if os.path.isfile(path) else None
                    words = text.split() if text is not None else []
                    own = [str(first + j * pages + p) for p in range(pages)] + ([tag] if args.range else [])
                    if (j >= len(stamped) or source_of(path, files) != stamped[j]
                            or not all(w in words for w in own)):
                        lost += 1
                        if args.verbose:
                            print("  lost: %s (wanted %s, found %s)"
                                  % (path, " ".join(own or ["a source's name"]), " ".join(words)))
            users_lost = 0
            for name in users:
                path = os.path.join(view, name)
                try:
                    with open(path, "rb") as f:
                        whole = f.read() == users_bytes
                except OSError:
                    whole = False
                if not whole:
                    users_lost += 1
                    if args.verbose:
                        print("  user's file lost: %s" % path)
            print("round %d: %d written, %d lost, %d refused, %d of %d users' files lost"
                  % (round_, written, lost, refused, users_lost, len(users)))
            total_written += written
            total_lost += lost
            total_refused += refused
            total_users_lost += users_lost
    finally:
        unmount(view)
    print("%d programs x %d rounds%s: %d files reported written, %d lost, %d refused, "
          "%d users' files lost of %d"
          % (args.programs, args.rounds, " (range names)" if args.range else "", total_written,
             total_lost, total_refused, total_users_lost, len(users) * args.rounds))
    shutil.rmtree(work, ignore_errors=True)
    return 1 if total_lost or total_users_lost else 0


if __name__ == "__main__":
    sys.exit(main())
