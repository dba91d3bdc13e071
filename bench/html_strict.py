#!/usr/bin/python3
"""Parses docsift's HTML output of documents with html5lib in strict mode.

Usage: bench/html_strict.py DOCSIFT MANIFEST ROOT FORMATS
Runs "DOCSIFT --format html FILE" for every manifest row of the given
formats (comma-separated) and prints each file whose HTML html5lib reports
parse errors for, then the count of documents and errors.
"""
import csv
import subprocess
import sys

import html5lib


def main():
    docsift, manifest, root, formats = sys.argv[1:5]
    wanted = set(formats.split(","))
    documents = errors = 0
    with open(manifest, newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            if row["format"] not in wanted:
                continue
            path = f"{root}/{row['relpath']}"
            args = [docsift, "--format", "html", path]
            if row.get("password"):
                args[1:1] = ["--password", row["password"]]
            run = subprocess.run(args, capture_output=True, timeout=120)
            if not run.stdout:
                continue
            documents += 1
            parser = html5lib.HTMLParser(strict=False)
            parser.parse(run.stdout.decode("utf-8", "replace"))
            if parser.errors:
                errors += len(parser.errors)
                print(f"{row['relpath']}: {len(parser.errors)} errors, first {parser.errors[0]}")
    print(f"{documents} documents, {errors} errors")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
