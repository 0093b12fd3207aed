#!/usr/bin/env python3
"""Damages PDFs where QPDF loses pages and objects (page-tree references,
object streams, objects in the file's own place: streams whose dictionary
holds an integer beyond 64 bits, in plain and encrypted files, and offsets
that overlap), stamps each with stamp-driver and checks: no sanitizer
report, crash or hang; the source unchanged; a copy reported written whole
(it opens, no temporary file beside it), with every page and every word
that poppler and mupdf both show in the source. A test tool, not part of
the product.

usage: fuzz_damaged_references.py STAMP_DRIVER COUNT [SEED] [CORPUS_DIR]
Prints one line per finding and the totals at the end."""
import hashlib, os, random, re, subprocess, sys, tempfile, zlib
from concurrent.futures import ThreadPoolExecutor

BIG = b"99999999999999999999"
# Nineteen digits each: the second takes the first's place byte for byte in
# an encrypted file, and is beyond 64 bits.
FITS19, BIG19 = b"1000000000000000000", b"9999999999999999999"

def stream(entries, data):
    return b"<< %s/Length %d >>\nstream\n%s\nendstream" % (entries, len(data), data)

def content(text, y=150):
    return stream(b"", b"BT /F1 18 Tf 30 %d Td (%s) Tj ET" % (y, text))

def write(objects, root, alter=None):
    """objects: list of (number, generation, body, packed). alter(entries,
    spans, out) may move the offsets of objects in the file's own place:
    entries by number (1, offset, generation), spans by number (start, end),
    out the bytes written so far."""
    out = b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n"
    entries, spans = {}, {}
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
            spans[num] = (entries[num][1], len(out))
    if alter:
        alter(entries, spans, out)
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

def overlapping(rnd, embedded=None):
    """Offsets that overlap: an object listed at another's place or inside
    it (QPDF rebuilds the table), or, with embedded (victim, stream), read
    from inside the stream's data where the file holds a copy of it, so that
    the stream's place ends there."""
    def alter(entries, spans, out):
        if embedded:
            victim, holder = embedded
            at = out.find(b"\n%d 0 obj\n" % victim, spans[holder][0], spans[holder][1])
            if at >= 0:
                entries[victim] = (1, at + 1, 0)
                return
        nums = sorted(spans)
        if len(nums) < 2:
            return
        victim, target = rnd.sample(nums, 2)
        start, end = spans[target]
        entries[victim] = (1, start + (0 if rnd.random() < 0.3 else rnd.randint(0, end - start - 1)), entries[victim][2])
    return alter

def generated(rnd):
    """A file of pages 'Word<i>' under a tree of one or two levels, with its
    objects packed or not, its pages drawing a second content stream, a form
    or an image at times, damaged at a kid's generation, by an integer
    beyond 64 bits in some object or in a stream's dictionary (a /Length
    falling short, at times, or the file encrypted), by overlapping offsets,
    or several of these."""
    pages = rnd.randint(2, 9)
    packed = rnd.random() < 0.6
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
        contents = b"%d 0 R" % c
        if rnd.random() < 0.3:
            contents = b"[%d 0 R %d 0 R]" % (c, new(content(b"Second%d" % (i + 1), 100), False))
        page_res = b"%d 0 R" % res
        if rnd.random() < 0.3:
            form = new(stream(b"/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Resources %d 0 R " % res,
                              b"BT /F1 18 Tf 30 220 Td (Form%d) Tj ET" % (i + 1)), False)
            side = rnd.choice([2, 3, 17, 64] + ([2100] if rnd.random() < 0.05 else []))  # 2100: 4.4 MB
            pixels = (bytes(range(256)) * (side * side // 256 + 1))[:side * side]
            image = new(stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
                               b"/BitsPerComponent 8 " % (side, side), pixels), False)
            page_res = b"<< /Font << /F1 %d 0 R >> /XObject << /Fm %d 0 R /Im %d 0 R >> >>" % (font, form, image)
            extra = new(stream(b"", b"q /Fm Do Q q 40 0 0 40 200 200 cm /Im Do Q"), False)
            contents = b"[%s %d 0 R]" % (contents.strip(b"[]"), extra)
        page_nums.append(new(b"<< /Type /Page /Parent PARENT /Contents %s /Resources %s >>" % (contents, page_res)))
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
    kinds = rnd.choice(["gen", "big", "both", "bigmany", "stream", "stream", "streams", "overlap", "streamoverlap",
                        "encrypted", "encrypted"])
    streams = [n for n, o in objs.items() if b"\nstream\n" in o[1]]
    damaged = []
    if kinds.startswith("stream") or kinds == "encrypted":
        damaged = rnd.sample(streams, min(len(streams), 3 if kinds == "streams" else 1))
        for n in damaged:
            big = FITS19 if kinds == "encrypted" else rnd.choice([BIG, b"-" + BIG, BIG19])
            body = objs[n][1].replace(b"<< ", b"<< /Qx %s " % big, 1)
            if kinds != "encrypted" and rnd.random() < 0.3:
                # Its /Length falls short, or goes past the end.
                m = re.search(rb"/Length (\d+)", body)
                body = body[:m.start(1)] + b"%d" % max(0, int(m.group(1)) + rnd.choice([-3, -1, 5, 100000])) + body[m.end(1):]
            objs[n][1] = body
    alter = None
    if "overlap" in kinds:
        plain = [n for n, o in objs.items() if not o[2] and b"\nstream\n" not in o[1]]
        embedded = None
        if plain and rnd.random() < 0.5:
            # A copy of an object in a stream's data, where the table finds it.
            embedded = (rnd.choice(plain), rnd.choice(damaged if damaged and rnd.random() < 0.7 else streams))
            victim, holder = embedded
            copy = b"\n%d 0 obj\n%s\nendobj" % (victim, objs[victim][1])
            body = objs[holder][1].replace(b"\nendstream", copy + b"\nendstream")
            m = re.search(rb"/Length (\d+)", body)
            objs[holder][1] = body[:m.start(1)] + b"%d" % (int(m.group(1)) + len(copy)) + body[m.end(1):]
        alter = overlapping(rnd, embedded)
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
    data = write(objects, cat, alter)
    if kinds == "encrypted":
        data = encrypted(rnd, data)
    return data, kinds

def encrypted(rnd, data):
    """The file encrypted by qpdf with an empty user password, then the
    integer in its stream dictionary made one beyond 64 bits in place."""
    with tempfile.TemporaryDirectory() as tmp:
        src, out = os.path.join(tmp, "plain.pdf"), os.path.join(tmp, "encrypted.pdf")
        open(src, "wb").write(data)
        how = rnd.choice([["40"], ["128", "--use-aes=n"], ["128", "--use-aes=y"], ["256"]])
        r = subprocess.run(["qpdf", "--allow-weak-crypto", "--object-streams=disable", "--encrypt", "", "owner"] + how
                           + ["--", src, out], capture_output=True)
        if r.returncode not in (0, 3) or not os.path.exists(out):
            return data.replace(FITS19, BIG19)
        return open(out, "rb").read().replace(FITS19, BIG19)

def qdf_damaged(rnd, data):
    """A corpus file in QDF form (no object streams): integers beyond 64
    bits in stream dictionaries, the offsets made right again by fix-qdf;
    then at times one entry of the table moved to another object's place
    or inside it."""
    starts = [m for m in re.finditer(rb"\n(\d+) 0 obj\n<<", data)]
    streams = [m for m in starts if re.match(rb"(?:(?!endobj).)*?>>\nstream\n", data[m.end():m.end() + 4000], re.S)]
    if not streams:
        return None
    for m in sorted(rnd.sample(streams, min(len(streams), rnd.choice([1, 1, 2, 5]))), key=lambda m: -m.end()):
        data = data[:m.end()] + b" /Qx " + rnd.choice([BIG, b"-" + BIG, BIG19]) + data[m.end():]
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.qdf")
        open(src, "wb").write(data)
        r = subprocess.run(["fix-qdf", src], capture_output=True)
        if r.returncode != 0:
            return None
        data = bytearray(r.stdout)
    if rnd.random() < 0.3:
        x = data.rfind(b"\nxref\n")
        m = re.match(rb"\nxref\n0 (\d+)\n", data[x:])
        if x > 0 and m:
            rows = x + m.end()
            count = int(m.group(1))
            offsets = [int(data[rows + 20 * i:rows + 20 * i + 10]) for i in range(count)]
            used = [i for i in range(1, count) if data[rows + 20 * i + 17:rows + 20 * i + 18] == b"n"]
            if len(used) >= 2:
                victim, target = rnd.sample(used, 2)
                at = offsets[target] + (0 if rnd.random() < 0.3 else rnd.randint(0, 400))
                data[rows + 20 * victim:rows + 20 * victim + 10] = b"%010d" % min(at, 9999999999)
    return bytes(data)

def corpus_damaged(rnd, data, qdf=None):
    """A corpus file damaged: in QDF form (see qdf_damaged), or in place (its
    offsets unchanged): a kid's generation, or digits written into an
    uncompressed object stream."""
    if qdf is not None and rnd.random() < 0.5:
        damaged = qdf_damaged(rnd, qdf)
        if damaged is not None:
            return damaged, "corpus-streams"
    data = bytearray(data)
    kids = [m.start() for m in re.finditer(rb"/Kids\s*\[", data)]
    if kids and rnd.random() < 0.6:
        at = rnd.choice(kids)
        m = re.search(rb"(\d+) (\d) R", data[at:at + 400])
        if m:
            g = at + m.start(2)
            data[g:g + 1] = str(rnd.randint(1, 9)).encode()
            return bytes(data), "corpus-kid"
    streams = [m.end() for m in re.finditer(rb"/ObjStm", data)]
    if streams:
        at = data.find(b"stream", rnd.choice(streams))
        end = data.find(b"endstream", at)
        if at > 0 and end > at + 40:
            p = rnd.randint(at + 10, end - 25)
            data[p:p + 20] = BIG[: min(20, end - p)]
            return bytes(data), "corpus-objstm"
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
        name, qdf = rnd.choice(corpus)
        damaged = corpus_damaged(rnd, open(name, "rb").read(), open(qdf, "rb").read() if qdf else None)
        data, kind = damaged if damaged is not None else generated(rnd)
    else:
        data, kind = generated(rnd)
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.pdf")
        open(src, "wb").write(data)
        before = hashlib.sha256(data).digest()
        dest = os.path.join(tmp, "dest"); os.mkdir(dest)
        pop, mu = texts_poppler(src), texts_mupdf(src, tmp)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=tmp)
        try:
            r = subprocess.run([driver, "--dest", dest, "--number", "7", "--all-pages", src], capture_output=True, timeout=300, env=env)
        except subprocess.TimeoutExpired:
            return (seed, "hang", 0, [], data, kind)
        err = r.stderr.decode("utf-8", "replace")
        if "Sanitizer" in err or "runtime error" in err or r.returncode < 0:
            return (seed, "report", 0, [err[-2000:]], data, kind)
        if hashlib.sha256(open(src, "rb").read()).digest() != before:
            return (seed, "changed", 0, ["the source changed"], data, kind)
        out = [l[len("written: "):] for l in r.stdout.decode().splitlines() if l.startswith("written: ")]
        left = sorted(f for f in os.listdir(dest) if os.path.join(dest, f) not in out)
        if left:
            return (seed, "partial", 0, ["left beside the copy: %s" % left], data, kind)
        if not out:
            return (seed, "refused", 0, [], data, kind)
        check = subprocess.run(["qpdf", "--check", out[0]], capture_output=True, timeout=120)
        if check.returncode not in (0, 3) or not open(out[0], "rb").read().rstrip().endswith(b"%%EOF"):
            return (seed, "partial", 0, ["the copy does not read whole: " + check.stdout.decode("utf-8", "replace")[-300:]], data, kind)
        opop, omu = texts_poppler(out[0]), texts_mupdf(out[0], tmp)
        lost, compared = [], 0
        if pop is None or mu is None:
            return (seed, "written", 0, [], data, kind)
        shown = min(len(pop), len(mu))
        for reader, got in (("poppler", opop), ("mupdf", omu)):
            if got is None or len(got) < shown:
                lost.append("%s shows %s pages of the copy, both show %d of the source" % (reader, None if got is None else len(got), shown))
        for i in range(min(len(pop), len(mu))):
            if not pop[i] or pop[i] != mu[i]:
                continue  # shown by one reader only, or blank
            compared += 1
            for reader, got in (("poppler", opop), ("mupdf", omu)):
                words = (got[i] if got and i < len(got) else "").split()
                if any(w not in words for w in pop[i].split()):
                    lost.append("page %d: %s shows %r, source %r" % (i + 1, reader, got[i] if got and i < len(got) else None, pop[i]))
        return (seed, "written", compared, lost, data, kind)

def main():
    driver, count = sys.argv[1], int(sys.argv[2])
    seed0 = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    corpus = []
    if len(sys.argv) > 4:
        d = sys.argv[4]
        # Each file with its objects in uncompressed object streams, so
        # that the damage falls on objects, not on compressed bytes; and in
        # QDF form, its streams in their own places.
        packed = tempfile.mkdtemp(prefix="fuzz-corpus-")
        for f in sorted(os.listdir(d)):
            if not f.endswith(".pdf"):
                continue
            out = os.path.join(packed, f)
            r = subprocess.run(["qpdf", "--object-streams=generate", "--compress-streams=n",
                                "--decode-level=generalized", os.path.join(d, f), out], capture_output=True)
            if r.returncode in (0, 3) and os.path.exists(out):
                qdf = out + ".qdf"
                r = subprocess.run(["qpdf", "--qdf", "--object-streams=disable", "--decode-level=generalized",
                                    os.path.join(d, f), qdf], capture_output=True)
                corpus.append((out, qdf if r.returncode in (0, 3) and os.path.exists(qdf) else None))
    keep = os.environ.get("FUZZ_KEEP", "/tmp/fuzz-findings")
    os.makedirs(keep, exist_ok=True)
    totals = {"written": 0, "refused": 0, "report": 0, "hang": 0, "changed": 0, "partial": 0}
    pages = losses = 0
    by_kind = {}
    with ThreadPoolExecutor(int(os.environ.get("FUZZ_JOBS", "4"))) as pool:
        for seed, outcome, compared, lost, data, kind in pool.map(one, [(driver, s, corpus) for s in range(seed0, seed0 + count)]):
            totals[outcome] += 1
            by_kind.setdefault(kind, {}).setdefault(outcome, 0)
            by_kind[kind][outcome] += 1
            pages += compared
            if lost or outcome in ("report", "hang", "changed", "partial"):
                if lost and outcome == "written":
                    losses += 1
                    by_kind[kind]["with a loss"] = by_kind[kind].get("with a loss", 0) + 1
                open(os.path.join(keep, "%d.pdf" % seed), "wb").write(data)
                print("seed %d (%s): %s %s" % (seed, kind, outcome, "; ".join(lost)[:600]), flush=True)
    print("runs %d: written %d, refused %d, sanitizer reports %d, hangs %d, sources changed %d, partial files %d; "
          "pages compared %d; files with a page or text lost %d"
          % (count, totals["written"], totals["refused"], totals["report"], totals["hang"], totals["changed"],
             totals["partial"], pages, losses))
    for kind in sorted(by_kind):
        print("  %s: %s" % (kind, ", ".join("%s %d" % o for o in sorted(by_kind[kind].items()))))

if __name__ == "__main__":
    main()
