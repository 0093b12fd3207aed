#!/usr/bin/env python3
"""Damages PDFs where QPDF loses pages and objects (page-tree references,
object streams), stamps each with stamp-driver and compares page by page
the text that poppler and mupdf both show in the source with what they show
in the stamped copy. A test tool, not part of the product.

usage: fuzz_damaged_references.py STAMP_DRIVER COUNT [SEED] [CORPUS_DIR]
Prints one line per finding and the totals at the end."""
import os, random, re, subprocess, sys, tempfile, zlib
from concurrent.futures import ThreadPoolExecutor

BIG = b"99999999999999999999"

def content(text):
    s = b"BT /F1 18 Tf 30 150 Td (%s) Tj ET" % text
    return b"<< /Length %d >>\nstream\n%s\nendstream" % (len(s), s)

def write(objects, root):
    """objects: list of (number, generation, body, packed)."""
    out = b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n"
    entries = {}
    header, data, index = b"", b"", 0
    last = max(o[0] for o in objects)
    for num, gen, body, packed in objects:
        if packed:
            header += b"%d %d " % (num, len(data))
            data += body + b"\n"
            entries[num] = (2, None, index)
            index += 1
        else:
            entries[num] = (1, len(out), gen)
            out += b"%d %d obj\n%s\nendobj\n" % (num, gen, body)
    if index == 0:
        x = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (last + 1)
        for n in range(1, last + 1):
            e = entries.get(n)
            out += b"%010d %05d n \n" % (e[1], e[2]) if e else b"0000000000 00000 f \n"
        return out + b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (last + 1, root, x)
    sn, xn = last + 1, last + 2
    entries[sn] = (1, len(out), 0)
    s = header + data
    out += b"%d 0 obj\n<< /Type /ObjStm /N %d /First %d /Length %d >>\nstream\n" % (sn, index, len(header), len(s)) + s + b"\nendstream\nendobj\n"
    x = len(out)
    entries[xn] = (1, x, 0)
    rows = b""
    for n in range(xn + 1):
        t, f2, f3 = entries.get(n, (0, 0, 65535 if n == 0 else 0))
        if t == 2:
            f2 = sn
        rows += bytes([t]) + f2.to_bytes(4, "big") + f3.to_bytes(2, "big")
    out += b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root %d 0 R /Length %d >>\nstream\n" % (xn, xn + 1, root, len(rows)) + rows + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % x
    return out

def generated(rnd):
    """A file of pages 'Word<i>' under a tree of one or two levels, with its
    objects packed or not, damaged at a kid's generation, by an integer
    beyond 64 bits in some object, or both."""
    pages = rnd.randint(2, 9)
    packed = rnd.random() < 0.7
    objs = {}
    num = [20]
    def new(body, can_pack=True):
        num[0] += 1
        objs[num[0]] = [0, body, packed and can_pack and rnd.random() < 0.9]
        return num[0]
    font = new(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    fillers = [new(b"<< /Filler [%d (x)] >>" % i) for i in range(rnd.randint(0, 40))]
    res = new(b"<< /Font << /F1 %d 0 R >> >>" % font)
    page_nums = []
    for i in range(pages):
        c = new(content(b"Word%d" % (i + 1)), False)
        page_nums.append(new(b"<< /Type /Page /Parent PARENT /Contents %d 0 R /Resources %d 0 R >>" % (c, res)))
    rnd.shuffle(fillers)
    root_pages = new(b"")
    groups = []
    if rnd.random() < 0.5:
        cut = rnd.randint(1, pages - 1)
        groups = [page_nums[:cut], page_nums[cut:]]
    kids_of_root = []
    if groups:
        for g in groups:
            node = new(b"<< /Type /Pages /Parent %d 0 R /Kids [%s] /Count %d >>" % (root_pages, b" ".join(b"%d 0 R" % p for p in g), len(g)))
            for p in g:
                objs[p][1] = objs[p][1].replace(b"PARENT", b"%d 0 R" % node)
            kids_of_root.append(node)
    else:
        for p in page_nums:
            objs[p][1] = objs[p][1].replace(b"PARENT", b"%d 0 R" % root_pages)
        kids_of_root = page_nums
    objs[root_pages][1] = b"<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 300 300] >>" % (b" ".join(b"%d 0 R" % k for k in kids_of_root), pages)
    cat = new(b"<< /Type /Catalog /Pages %d 0 R >>" % root_pages)
    # The damage.
    kinds = rnd.choice(["gen", "big", "both", "bigmany"])
    if kinds in ("gen", "both"):
        holders = [n for n, o in objs.items() if b"/Kids [" in o[1]]
        h = rnd.choice(holders)
        refs = re.findall(rb"(\d+) 0 R", objs[h][1].split(b"/Kids [")[1].split(b"]")[0])
        r = rnd.choice(refs)
        gen = rnd.choice([b"1", b"2", b"7", BIG, b"65535"])
        objs[h][1] = objs[h][1].replace(r + b" 0 R", r + b" " + gen + b" R", 1)
    if kinds in ("big", "both", "bigmany"):
        for _ in range(1 if kinds != "bigmany" else 3):
            cand = [n for n, o in objs.items() if o[1].startswith(b"<<") and b"stream" not in o[1]]
            n = rnd.choice(cand)
            big = rnd.choice([BIG, b"-" + BIG, b"184467440737095516160000"])
            objs[n][1] = objs[n][1][:-2] + b" /LastModified " + big + b" >>"
    objects = [(n, 0, o[1], o[2]) for n, o in objs.items()]
    rnd.shuffle(objects)
    return write(objects, cat)

def corpus_damaged(rnd, data):
    """A corpus file damaged in place (its offsets unchanged): a kid's
    generation, or digits written into an uncompressed object stream."""
    data = bytearray(data)
    kids = [m.start() for m in re.finditer(rb"/Kids\s*\[", data)]
    if kids and rnd.random() < 0.6:
        at = rnd.choice(kids)
        m = re.search(rb"(\d+) (\d) R", data[at:at + 400])
        if m:
            g = at + m.start(2)
            data[g:g + 1] = str(rnd.randint(1, 9)).encode()
            return bytes(data)
    streams = [m.end() for m in re.finditer(rb"/ObjStm", data)]
    if streams:
        at = data.find(b"stream", rnd.choice(streams))
        end = data.find(b"endstream", at)
        if at > 0 and end > at + 40:
            p = rnd.randint(at + 10, end - 25)
            data[p:p + 20] = BIG[: min(20, end - p)]
            return bytes(data)
    return None

def texts_poppler(path):
    r = subprocess.run(["pdftotext", "-q", path, "-"], capture_output=True, timeout=60)
    if r.returncode != 0:
        return None
    pages = r.stdout.split(b"\f")
    return [" ".join(p.decode("utf-8", "replace").split()) for p in pages[:-1]]

def texts_mupdf(path, tmp):
    for f in os.listdir(tmp):
        if f.startswith("m"):
            os.unlink(os.path.join(tmp, f))
    r = subprocess.run(["mutool", "draw", "-q", "-F", "txt", "-o", os.path.join(tmp, "m%04d.txt"), path], capture_output=True, timeout=60)
    files = sorted(f for f in os.listdir(tmp) if f.startswith("m"))
    if not files:
        return None
    return [" ".join(open(os.path.join(tmp, f), "rb").read().decode("utf-8", "replace").split()) for f in files]

def one(args):
    driver, seed, corpus = args
    rnd = random.Random(seed)
    if corpus and rnd.random() < 0.4:
        name = rnd.choice(corpus)
        data = corpus_damaged(rnd, open(name, "rb").read())
        if data is None:
            data = generated(rnd)
    else:
        data = generated(rnd)
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.pdf")
        open(src, "wb").write(data)
        dest = os.path.join(tmp, "dest"); os.mkdir(dest)
        pop, mu = texts_poppler(src), texts_mupdf(src, tmp)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=tmp)
        try:
            r = subprocess.run([driver, "--dest", dest, "--number", "7", "--all-pages", src], capture_output=True, timeout=300, env=env)
        except subprocess.TimeoutExpired:
            return (seed, "hang", 0, [], data)
        err = r.stderr.decode("utf-8", "replace")
        if "Sanitizer" in err or "runtime error" in err or r.returncode < 0:
            return (seed, "report", 0, [err[-2000:]], data)
        out = [l[len("written: "):] for l in r.stdout.decode().splitlines() if l.startswith("written: ")]
        if not out:
            return (seed, "refused", 0, [], data)
        opop, omu = texts_poppler(out[0]), texts_mupdf(out[0], tmp)
        lost, compared = [], 0
        if pop is None or mu is None:
            return (seed, "written", 0, [], data)
        for i in range(min(len(pop), len(mu))):
            if not pop[i] or pop[i] != mu[i]:
                continue  # shown by one reader only, or blank
            compared += 1
            for reader, got in (("poppler", opop), ("mupdf", omu)):
                words = (got[i] if got and i < len(got) else "").split()
                if any(w not in words for w in pop[i].split()):
                    lost.append("page %d: %s shows %r, source %r" % (i + 1, reader, got[i] if got and i < len(got) else None, pop[i]))
        return (seed, "written", compared, lost, data)

def main():
    driver, count = sys.argv[1], int(sys.argv[2])
    seed0 = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    corpus = []
    if len(sys.argv) > 4:
        d = sys.argv[4]
        # Each file with its objects in uncompressed object streams, so
        # that the damage falls on objects, not on compressed bytes.
        packed = tempfile.mkdtemp(prefix="fuzz-corpus-")
        for f in sorted(os.listdir(d)):
            if not f.endswith(".pdf"):
                continue
            out = os.path.join(packed, f)
            r = subprocess.run(["qpdf", "--object-streams=generate", "--compress-streams=n",
                                "--decode-level=generalized", os.path.join(d, f), out], capture_output=True)
            if r.returncode in (0, 3) and os.path.exists(out):
                corpus.append(out)
    keep = os.environ.get("FUZZ_KEEP", "/tmp/fuzz-findings")
    os.makedirs(keep, exist_ok=True)
    totals = {"written": 0, "refused": 0, "report": 0, "hang": 0}
    pages = losses = 0
    with ThreadPoolExecutor(int(os.environ.get("FUZZ_JOBS", "4"))) as pool:
        for seed, outcome, compared, lost, data in pool.map(one, [(driver, s, corpus) for s in range(seed0, seed0 + count)]):
            totals[outcome] += 1
            pages += compared
            if lost or outcome in ("report", "hang"):
                losses += 1 if lost else 0
                open(os.path.join(keep, "%d.pdf" % seed), "wb").write(data)
                print("seed %d: %s %s" % (seed, outcome, "; ".join(lost)[:600]), flush=True)
    print("runs %d: written %d, refused %d, sanitizer reports %d, hangs %d; pages compared %d; files with a page lost %d"
          % (count, totals["written"], totals["refused"], totals["report"], totals["hang"], pages, losses))

if __name__ == "__main__":
    main()
