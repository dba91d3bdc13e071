#!/usr/bin/python3
"""Scores the embedded documents the command finds against the corpus lists.

For every <file>.embedded.json under the corpus (embedded/ and the generated
e-mail), runs `docsift --embedded records FILE`, pairs each listed item with
the record whose name ends with the item's name (an HTML alternative with an
"alternative-N/" record) and scores the record's text against the item's
known text with the corpus scorer's tokens (bag-of-tokens F1). Reports each
item (found, F1), items found twice, and a summary; exits 1 when an item is
missing or below --min-f1.

  bench/embedded_score.py [--docsift build/docsift] [--corpus ../shared/corpus]
"""
import argparse
import glob
import json
import os
import subprocess
import sys


def load_scorer(tools):
    sys.path.insert(0, tools)
    import textscore as mod
    return mod


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--docsift', default=os.path.join(here, '..', 'build', 'docsift'))
    ap.add_argument('--corpus', default=os.path.join(here, '..', '..', 'shared', 'corpus'))
    ap.add_argument('--min-f1', type=float, default=0.98)
    a = ap.parse_args()
    if not os.path.isdir(a.corpus):
        print('no corpus at', a.corpus, '- skipped')
        return 0
    ts = load_scorer(os.path.join(a.corpus, '..', 'tools'))
    opts = argparse.Namespace(dehyphenate=False, unify_punct=True, lower=False, punct=False)
    lists = sorted(glob.glob(os.path.join(a.corpus, 'embedded', '*.embedded.json')) +
                   glob.glob(os.path.join(a.corpus, 'generated', '*', '*.embedded.json')))
    items = found = good = twice = 0
    f1s = []
    for lst in lists:
        listing = json.load(open(lst, encoding='utf-8'))
        doc = os.path.join(os.path.dirname(lst), listing['container'])
        run = subprocess.run([a.docsift, '--embedded', 'records', '--json', '--body-only', doc], capture_output=True)
        recs = [json.loads(l) for l in run.stdout.decode('utf-8', 'replace').splitlines() if l.strip()]
        emb = [r for r in recs if 'path' in r]
        print(f'== {os.path.relpath(doc, a.corpus)}: {len(emb)} embedded records, root {recs[0]["status"] if recs else "?"}')
        used = {}
        for it in listing['embedded']:
            items += 1
            name = it['name'].rstrip('/')
            if name.startswith('(') and 'alternative' in name:
                cands = [r for r in emb if r['name'].startswith('alternative-')]
            else:
                cands = [r for r in emb if r['name'] == name or r['name'].endswith('/' + name)
                         or r['path'].endswith('/' + name)]
                # Nothing inside a found document counts again.
                cands = [r for r in cands if not any(r['path'].startswith(c['path'] + '/') for c in cands)]
            if len(cands) > 1:
                twice += 1
            if not cands:
                print(f'   MISSING {name}')
                continue
            found += 1
            r = cands[0]
            used[r['path']] = True
            truth = it.get('truth') or it.get('ref')
            if not truth:
                print(f'   found   {name} ({r["status"]})')
                good += 1
                continue
            ref = ts.tokenise(ts.read_text(os.path.join(os.path.dirname(lst), truth)), opts)
            text = r.get('text', '')
            hyp = ts.tokenise(text, opts)
            f1 = ts.bag_scores(ref, hyp)[2]
            f1s.append(f1)
            good += f1 >= a.min_f1
            sha = it.get('sha256')
            mark = '' if not sha or sha == r.get('sha256') else ' sha256 differs'
            print(f'   {"ok  " if f1 >= a.min_f1 else "LOW "}    {name}: F1 {f1:.3f} ({r["reader"] or "-"}, {r["status"]}){mark}')
    mean = sum(f1s) / len(f1s) if f1s else 0
    print(f'\n{items} items: {found} found, {good} with F1 >= {a.min_f1}, {twice} found twice; mean F1 {mean:.3f}')
    return 0 if found == items and good == items and not twice else 1


if __name__ == '__main__':
    sys.exit(main())
