#!/usr/bin/python3
"""Checks every output form of docsift over the corpus against its plain text.

For every manifest row (or only --formats), runs `docsift [--password P] FILE`
in each form: plain, --format html, --format md, --format rtf and --format
blocks, then
  html    html5lib parse errors (every error strict mode would raise on) and
          the token recall of the parsed tree's text against the plain text;
  md      cmark-gfm (GFM tables, footnotes) renders it (exit status 0); token
          recall of the rendered HTML's text against the plain text;
  rtf     every RTF converted to text by ONE LibreOffice call
          (soffice --headless --convert-to txt:Text); token recall against the
          plain text, and against the plain text less its headers/footers
          parts ("rtf-body": LibreOffice's text export never writes the page
          headers and footers of any document, so those tokens cannot come
          back through it);
  blocks  token recall of the JSON blocks' texts and note labels;
  chrome  each HTML rendered by headless Chromium (--dump-dom, bounded time,
          at most 2 at once): failures and timeouts. Chromium is a measurement
          tool only (Debian package `chromium`); without it this step is
          skipped with a message.
Recall is the share of the plain text's tokens (as a multiset) found in the
form, tokenised by the corpus scorer (../shared/tools/textscore.py, imported as
a module). A document whose plain text has no tokens has recall 1.

Prints a table per format (documents, parse/render failures, min/mean recall
per form, files below --min-recall) and the worst files; exits 1 when any check
fails: an HTML parse error, a Markdown or RTF conversion failure, a Chromium
failure, or a recall below --min-recall (rtf checked as rtf-body).

  bench/forms_check.py [--docsift build/docsift] [--corpus ../shared/corpus]
                       [--formats docx,pdf] [--only SUBSTRING] [--jobs 2]
                       [--no-chromium] [--no-rtf] [--keep DIR] [--worst 15]
"""
import argparse
import collections
import concurrent.futures
import csv
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

import html5lib

FORMS = ('html', 'md', 'rtf', 'rtf-body', 'blocks')
SKIP_TEXT = {'head', 'script', 'style', 'template'}
INLINE = {'a', 'abbr', 'b', 'bdi', 'bdo', 'cite', 'code', 'data', 'dfn', 'em', 'font', 'i', 'kbd', 'mark', 'q',
          's', 'samp', 'small', 'span', 'strike', 'strong', 'sub', 'sup', 'time', 'tt', 'u', 'var', 'del', 'ins'}


def load_scorer(tools):
    sys.path.insert(0, tools)
    import textscore as mod
    return mod


def roman(n):
    out = ''
    for value, digits in ((1000, 'm'), (900, 'cm'), (500, 'd'), (400, 'cd'), (100, 'c'), (90, 'xc'), (50, 'l'),
                          (40, 'xl'), (10, 'x'), (9, 'ix'), (5, 'v'), (4, 'iv'), (1, 'i')):
        while n >= value:
            out, n = out + digits, n - value
    return out


def alpha(n):
    out = ''
    while n > 0:
        n, r = divmod(n - 1, 26)
        out = chr(ord('a') + r) + out
    return out


def list_marker(n, kind):
    """The number a browser shows before an ordered list item."""
    if n <= 0 or kind == '1':
        return str(n)
    text = roman(n) if kind in 'iI' else alpha(n)
    return text.upper() if kind in 'AI' else text


def tree_text(root):
    """The text of an html5lib etree as a browser shows it: inline elements
    joined, others apart, ordered list items with their numbers, note marks
    apart from their words."""
    out = []

    def number(value, default):
        try:
            return int(value)
        except (TypeError, ValueError):
            return default

    def walk(el, counter=None):
        tag = el.tag.rsplit('}', 1)[-1] if isinstance(el.tag, str) else ''
        if tag in SKIP_TEXT or not isinstance(el.tag, str):
            return
        # A note mark (a linked superscript) stands apart from its word.
        block = tag not in INLINE or (tag == 'sup' and el.find('a') is not None)
        if block:
            out.append('\n')
        if tag == 'li' and counter is not None:
            counter[0] = number(el.get('value'), counter[0])
            out.append(list_marker(counter[0], counter[1]) + '. ')
            counter[0] += 1
        if el.text:
            out.append(el.text)
        inner = [number(el.get('start'), 1), el.get('type') or '1'] if tag == 'ol' else None
        for child in el:
            walk(child, inner)
            if child.tail:
                out.append(child.tail)
        if block:
            out.append('\n')

    walk(root)
    return ''.join(out)


def parse_html(data):
    """(error count, first error, text) of an HTML document."""
    parser = html5lib.HTMLParser(strict=False, namespaceHTMLElements=False)
    root = parser.parse(data)
    errors = parser.errors
    first = ''
    if errors:
        pos, code, info = errors[0]
        first = f'{code} at {pos} {info or ""}'.strip()
    return len(errors), first, tree_text(root)


def split_marks(ref_counts, hyp_tokens, labels):
    """Splits a note mark off the word it is glued to ("press2" -> "press", "2").

    Every form prints a note reference as a superscript right after its word,
    and the plain text prints none: a token that is not in the plain text but is
    a plain-text word followed by one of the document's note labels is two."""
    if not labels:
        return hyp_tokens
    out = []
    for t in hyp_tokens:
        if t not in ref_counts:
            for lab in labels:
                if len(t) > len(lab) and t.endswith(lab) and t[:-len(lab)] in ref_counts:
                    out += [t[:-len(lab)], lab]
                    break
            else:
                out.append(t)
        else:
            out.append(t)
    return out


def recall(ref_counts, hyp_tokens, missing=None):
    """Share of the reference tokens found; the tokens not found go to missing."""
    total = sum(ref_counts.values())
    if not total:
        return 1.0
    lost = ref_counts - collections.Counter(hyp_tokens)
    if missing is not None:
        missing.update(lost)
    return 1.0 - sum(lost.values()) / total


def run_docsift(docsift, path, password, form, timeout):
    args = [docsift]
    if password:
        args += ['--password', password]
    if form != 'plain':
        args += ['--format', form]
    args.append(path)
    try:
        run = subprocess.run(args, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return -1, b''
    return run.returncode, run.stdout


def check_document(a, ts, opts, idx, row, scratch):
    """Runs every form of one document; returns its result record."""
    path = os.path.join(a.corpus, row['relpath'])
    pw = row.get('password') or ''
    rec = {'relpath': row['relpath'], 'format': row['format'] or os.path.splitext(path)[1][1:],
           'recall': {}, 'problems': [], 'missing': {f: collections.Counter() for f in FORMS}}
    outs = {}
    for form in ('plain', 'html', 'md', 'rtf', 'blocks'):
        rc, data = run_docsift(a.docsift, path, pw, form, a.timeout)
        outs[form] = data
        rec.setdefault('exit', {})[form] = rc
    plain = outs['plain'].decode('utf-8', 'replace')
    rec['plain_exit'] = rec['exit']['plain']
    ref = collections.Counter(ts.tokenise(plain, opts))
    rec['tokens'] = sum(ref.values())
    for form in ('html', 'md', 'rtf', 'blocks'):
        if rec['exit'][form] != rec['exit']['plain']:
            rec['problems'].append(f'{form} exit {rec["exit"][form]}, plain exit {rec["exit"]["plain"]}')
    # Blocks: texts, note labels; the tokens of the headers/footers parts.
    rec['page_tokens'] = collections.Counter()
    blocks_text = []
    labels, embedded = set(), set()
    try:
        blocks = json.loads(outs['blocks'].decode('utf-8', 'replace')) if outs['blocks'].strip() else []
    except ValueError as e:
        blocks = []
        rec['problems'].append(f'blocks: not JSON ({e})')
    for b in blocks if isinstance(blocks, list) else []:
        t = b.get('text', '')
        if b.get('marker'):
            blocks_text.append(str(b['marker']))
        blocks_text.append(t)
        if b.get('note'):
            blocks_text.append(str(b['note']))
            labels.update(ts.tokenise(str(b['note']), opts))
        if b.get('embedded') and b['embedded'] not in embedded:
            embedded.add(b['embedded'])
            blocks_text.append(b['embedded'])
        if b.get('part') in ('headers', 'footers'):
            rec['page_tokens'].update(ts.tokenise(t, opts))
    if blocks or ref:
        rec['recall']['blocks'] = recall(ref, ts.tokenise('\n'.join(blocks_text), opts), rec['missing']['blocks'])
    rec['labels'] = labels = sorted(labels, key=len, reverse=True)
    # HTML: strict parse and its text.
    html = outs['html'].decode('utf-8', 'replace')
    rec['html_errors'] = 0
    if html:
        n, first, text = parse_html(html)
        rec['html_errors'] = n
        if n:
            rec['problems'].append(f'html: {n} parse errors, first {first}')
        rec['recall']['html'] = recall(ref, split_marks(ref, ts.tokenise(text, opts), labels), rec['missing']['html'])
        hp = os.path.join(scratch, 'html', f'{idx:04d}.html')
        with open(hp, 'wb') as f:
            f.write(outs['html'])
        rec['html_path'] = hp
    elif ref:
        rec['recall']['html'] = 0.0
    # Markdown through cmark-gfm.
    rec['md_failed'] = False
    md = outs['md']
    if md or ref:
        run = subprocess.run(['cmark-gfm', '--unsafe', '-e', 'table', '-e', 'footnotes', '-e', 'strikethrough',
                              '-e', 'autolink', '--to', 'html'], input=md, capture_output=True, timeout=a.timeout)
        if run.returncode != 0:
            rec['md_failed'] = True
            rec['problems'].append(f'md: cmark-gfm exit {run.returncode}')
        text = parse_html(run.stdout.decode('utf-8', 'replace'))[2]
        rec['recall']['md'] = recall(ref, split_marks(ref, ts.tokenise(text, opts), labels), rec['missing']['md'])
    # RTF: converted later in one LibreOffice call.
    if outs['rtf']:
        rp = os.path.join(scratch, 'rtf', f'{idx:04d}.rtf')
        with open(rp, 'wb') as f:
            f.write(outs['rtf'])
        rec['rtf_path'] = rp
    elif ref:
        rec['recall']['rtf'] = rec['recall']['rtf-body'] = 0.0
    rec['ref'] = ref
    return rec


def convert_rtf(a, records, scratch):
    """Converts every RTF with one soffice call; returns (ok, message)."""
    soffice = shutil.which('soffice')
    if not soffice:
        return False, 'soffice not found'
    rtfdir, outdir = os.path.join(scratch, 'rtf'), os.path.join(scratch, 'rtf-txt')
    files = sorted(glob.glob(os.path.join(rtfdir, '*.rtf')))
    if not files:
        return True, 'no RTF'
    # One call for all; LibreOffice has been seen to end a long batch early
    # (exit status 0, about 250 documents done): the rest go to a further
    # call, as long as each call converts something.
    # A call that runs out of time is stopped; the document it was on is
    # given up (no text: a failure) and the rest go to the next call.
    calls, todo, hung = 0, files, []
    while todo:
        args = [soffice, f'-env:UserInstallation=file://{scratch}/lo', '--headless', '--convert-to', 'txt:Text',
                '--outdir', outdir] + todo
        calls += 1
        proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            proc.wait(timeout=a.rtf_timeout)
            timed_out = False
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, 9)
            proc.wait()
            timed_out = True
        left = [f for f in todo if not os.path.exists(os.path.join(outdir, os.path.basename(f)[:-4] + '.txt'))]
        if timed_out and left:
            hung.append(os.path.basename(left[0]))
            left = left[1:]
        elif len(left) == len(todo):
            break
        todo = left
    msg = f'{len(files)} RTF, {len(files) - len(todo) - len(hung)} converted by {calls} soffice call(s)'
    if hung:
        names = {os.path.basename(r['rtf_path']): r['relpath'] for r in records if 'rtf_path' in r}
        msg += f'; given up after {a.rtf_timeout:g} s: ' + ' '.join(names.get(h, h) for h in hung)
    return True, msg


def score_rtf(ts, opts, records, scratch):
    outdir = os.path.join(scratch, 'rtf-txt')
    for rec in records:
        if 'rtf_path' not in rec:
            continue
        txt = os.path.join(outdir, os.path.basename(rec['rtf_path'])[:-4] + '.txt')
        if not os.path.exists(txt):
            rec['rtf_failed'] = True
            rec['problems'].append('rtf: LibreOffice wrote no text')
            rec['recall']['rtf'] = rec['recall']['rtf-body'] = 0.0
            continue
        with open(txt, 'rb') as f:
            hyp = split_marks(rec['ref'], ts.tokenise(f.read().decode('utf-8', 'replace'), opts), rec['labels'])
        rec['recall']['rtf'] = recall(rec['ref'], hyp)
        rec['recall']['rtf-body'] = recall(rec['ref'] - rec['page_tokens'], hyp, rec['missing']['rtf-body'])


def render_chromium(a, chromium, rec):
    url = 'file://' + rec['html_path']
    args = [chromium, '--headless', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
            f'--user-data-dir={os.path.dirname(rec["html_path"])}/../chrome-{os.path.basename(rec["html_path"])}',
            '--dump-dom', url]
    try:
        run = subprocess.run(args, capture_output=True, timeout=a.chromium_timeout, start_new_session=True)
    except subprocess.TimeoutExpired:
        return 'timeout'
    if run.returncode != 0:
        return f'exit {run.returncode}'
    if b'<body' not in run.stdout:
        return 'no body in the rendered DOM'
    return ''


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--docsift', default=os.path.join(here, '..', 'build', 'docsift'))
    ap.add_argument('--corpus', default=os.path.join(here, '..', '..', 'shared', 'corpus'))
    ap.add_argument('--formats', help='comma-separated manifest formats (default all)')
    ap.add_argument('--only', help='only rows whose path contains this')
    ap.add_argument('--jobs', type=int, default=2, help='documents at once (default 2)')
    ap.add_argument('--timeout', type=float, default=120, help='seconds per docsift run')
    ap.add_argument('--rtf-timeout', type=float, default=600,
                    help='seconds for a soffice call; the document it hangs on is given up (default 600)')
    ap.add_argument('--chromium-timeout', type=float, default=30, help='seconds per Chromium render')
    ap.add_argument('--min-recall', type=float, default=0.99)
    ap.add_argument('--no-chromium', action='store_true')
    ap.add_argument('--no-rtf', action='store_true')
    ap.add_argument('--keep', help='keep the outputs in this folder (default: a temporary one, removed)')
    ap.add_argument('--worst', type=int, default=15)
    a = ap.parse_args()
    a.docsift = os.path.abspath(a.docsift)
    manifest = os.path.join(a.corpus, 'MANIFEST.tsv')
    if not os.path.exists(manifest):
        print('no corpus at', a.corpus, '- skipped')
        return 0
    ts = load_scorer(os.path.join(a.corpus, '..', 'tools'))
    opts = argparse.Namespace(dehyphenate=False, unify_punct=True, lower=False, punct=False)
    wanted = set(a.formats.split(',')) if a.formats else None
    with open(manifest, newline='', encoding='utf-8') as f:
        rows = [r for r in csv.DictReader(f, delimiter='\t')
                if (not wanted or r['format'] in wanted) and (not a.only or a.only in r['relpath'])]
    scratch = os.path.abspath(a.keep) if a.keep else tempfile.mkdtemp(prefix='forms_check.')
    for sub in ('html', 'rtf', 'rtf-txt'):
        os.makedirs(os.path.join(scratch, sub), exist_ok=True)
    failed = False
    try:
        with concurrent.futures.ThreadPoolExecutor(max(1, a.jobs)) as pool:
            records = list(pool.map(lambda ir: check_document(a, ts, opts, ir[0], ir[1], scratch), enumerate(rows)))
        if a.no_rtf:
            print('RTF: skipped (--no-rtf)')
            for rec in records:
                rec['recall'].pop('rtf', None)
                rec['recall'].pop('rtf-body', None)
        else:
            ok, msg = convert_rtf(a, records, scratch)
            print('RTF:', msg)
            failed |= not ok
            score_rtf(ts, opts, records, scratch)
        chromium = shutil.which('chromium') or shutil.which('chromium-browser')
        if a.no_chromium or not chromium:
            print('Chromium: skipped', '(--no-chromium)' if a.no_chromium else '(not installed: apt-get install chromium)')
        else:
            todo = [r for r in records if 'html_path' in r]
            with concurrent.futures.ThreadPoolExecutor(2) as pool:
                for rec, res in zip(todo, pool.map(lambda r: render_chromium(a, chromium, r), todo)):
                    rec['chrome'] = res
                    if res:
                        rec['problems'].append(f'chromium: {res}')
            print(f'Chromium: {len(todo)} HTML documents rendered')
        report(a, records)
        failed |= any(bad(a, r) for r in records)
    finally:
        if not a.keep:
            shutil.rmtree(scratch, ignore_errors=True)
    return 1 if failed else 0


def bad(a, rec):
    low = [f for f, v in rec['recall'].items() if f != 'rtf' and v < a.min_recall]
    return bool(rec['html_errors'] or rec['md_failed'] or rec.get('rtf_failed') or rec.get('chrome') or low)


def report(a, records):
    by_fmt = collections.defaultdict(list)
    for r in records:
        by_fmt[r['format']].append(r)
    cols = ' | '.join(f'{f} min/mean/<{a.min_recall:g}' for f in FORMS)
    print(f'\n| format | docs | html err | md fail | rtf fail | chrome fail | {cols} |')
    print('|' + '---|' * (6 + len(FORMS)))

    def line(name, rs):
        cells = []
        for f in FORMS:
            vs = [r['recall'][f] for r in rs if f in r['recall']]
            cells.append(f'{min(vs):.3f} / {sum(vs) / len(vs):.3f} / {sum(v < a.min_recall for v in vs)}'
                         if vs else '-')
        print(f'| {name} | {len(rs)} | {sum(r["html_errors"] > 0 for r in rs)} | {sum(r["md_failed"] for r in rs)} | '
              f'{sum(bool(r.get("rtf_failed")) for r in rs)} | {sum(bool(r.get("chrome")) for r in rs)} | '
              + ' | '.join(cells) + ' |')

    for fmt in sorted(by_fmt):
        line(fmt, by_fmt[fmt])
    line('**all**', records)
    worst = sorted(records, key=lambda r: min(list(v for f, v in r['recall'].items() if f != 'rtf') + [1.0]))
    worst = [r for r in worst if bad(a, r) or r['problems']][:a.worst]
    if worst:
        print(f'\nWorst files (lowest recall of html, md, rtf-body, blocks; problems):')
    for r in worst:
        rc = ', '.join(f'{f} {v:.3f}' for f, v in r['recall'].items())
        print(f'- {r["relpath"]} ({r["tokens"]} tokens, exit {r["plain_exit"]}): {rc}')
        for p in r['problems'][:4]:
            print(f'    {p}')
        for f, lost in r['missing'].items():
            if lost:
                print(f'    {f} lacks: ' + ' '.join(f'{t}' + (f'x{n}' if n > 1 else '') for t, n in lost.most_common(12)))


if __name__ == '__main__':
    sys.exit(main())
