#!/usr/bin/python3
"""Generates pdf/generated/PDFGlyphData.cpp: the glyph-name list, the base encodings
and the advance widths of the standard fonts.

Sources (Debian packages, nothing downloaded):
  python3-fonttools   the Adobe Glyph List and the ITC Zapf Dingbats list
                      (fontTools.agl), StandardEncoding and MacRoman names
  fonts-urw-base35    AFM metrics of the metric-compatible standard fonts
                      (widths, and the built-in Symbol / Dingbats encodings)
  libgs10-common      the MacExpertEncoding glyph-name vector (gs_mex_e.ps),
                      read only as data; pass its path with --macexpert

Usage: gen_glyph_tables.py --macexpert PATH/gs_mex_e.ps > pdf/generated/PDFGlyphData.cpp
"""
import argparse
import codecs
import os
import re
import sys

import fontTools.agl as agl
from fontTools.encodings.MacRoman import MacRoman
from fontTools.encodings.StandardEncoding import StandardEncoding

AFM_DIR = '/usr/share/fonts/type1/urw-base35'


def is_pua(u):
    return 0xE000 <= u <= 0xF8FF


def glyph_list():
    """name -> tuple of code points. The list repeats some names with a
    second value (Delta: U+0394 and U+2206); the lower non-private value is
    the one text extraction wants."""
    names = {}
    for line in agl._aglText.splitlines():
        if not line or line.startswith('#'):
            continue
        name, values = line.split(';')
        seq = tuple(int(v, 16) for v in values.split())
        old = names.get(name)
        if old is None or (len(seq) == 1 and len(old) == 1 and
                           (is_pua(old[0]) or (not is_pua(seq[0]) and seq[0] < old[0]))):
            names[name] = seq
    return names


def dingbat_names():
    out = {}
    for i, ch in enumerate(agl._AGL_ZAPF_DINGBATS):
        if ch != ' ':
            out['a%d' % i] = (ord(ch),)
    return out


AGL = glyph_list()
DINGBATS = dingbat_names()


def name_to_uv(name, dingbats=False):
    if dingbats and name in DINGBATS:
        return DINGBATS[name][0]
    seq = AGL.get(name)
    if seq and len(seq) == 1:
        return seq[0]
    m = re.fullmatch(r'uni([0-9A-F]{4})', name)
    if m:
        return int(m.group(1), 16)
    return 0


def read_afm(fname):
    """[(code, width, name)] of an AFM file."""
    out = []
    with open(os.path.join(AFM_DIR, fname), encoding='latin-1') as f:
        for line in f:
            if not line.startswith('C '):
                continue
            fields = dict()
            for part in line.split(';'):
                bits = part.split()
                if len(bits) >= 2:
                    fields[bits[0]] = bits[1]
            out.append((int(fields['C']), int(float(fields['WX'])), fields['N']))
    return out


def encoding_from_names(names, dingbats=False):
    return [name_to_uv(n, dingbats) if n and n != '.notdef' else 0 for n in names]


def pdfdoc_encoding():
    table = list(range(256))
    for c in range(0, 0x18):
        table[c] = 0 if c not in (9, 10, 13) else c
    specials = {0x18: 0x02D8, 0x19: 0x02C7, 0x1A: 0x02C6, 0x1B: 0x02D9, 0x1C: 0x02DD,
                0x1D: 0x02DB, 0x1E: 0x02DA, 0x1F: 0x02DC, 0x7F: 0,
                0x80: 0x2022, 0x81: 0x2020, 0x82: 0x2021, 0x83: 0x2026, 0x84: 0x2014,
                0x85: 0x2013, 0x86: 0x0192, 0x87: 0x2044, 0x88: 0x2039, 0x89: 0x203A,
                0x8A: 0x2212, 0x8B: 0x2030, 0x8C: 0x201E, 0x8D: 0x201C, 0x8E: 0x201D,
                0x8F: 0x2018, 0x90: 0x2019, 0x91: 0x201A, 0x92: 0x2122, 0x93: 0xFB01,
                0x94: 0xFB02, 0x95: 0x0141, 0x96: 0x0152, 0x97: 0x0160, 0x98: 0x0178,
                0x99: 0x017D, 0x9A: 0x0131, 0x9B: 0x0142, 0x9C: 0x0153, 0x9D: 0x0161,
                0x9E: 0x017E, 0x9F: 0, 0xA0: 0x20AC, 0xAD: 0}
    for k, v in specials.items():
        table[k] = v
    return table


def winansi_encoding():
    table = [0] * 256
    for c in range(32, 256):
        try:
            table[c] = ord(bytes([c]).decode('cp1252'))
        except UnicodeDecodeError:
            table[c] = 0x2022  # unused codes show the bullet glyph
    table[0x7F] = 0x2022
    table[0xA0] = 0x20     # glyph "space"
    table[0xAD] = 0x2D     # glyph "hyphen"
    return table


def macexpert_encoding(path):
    with open(path, encoding='latin-1') as f:
        text = f.read()
    body = text.split('/MacExpertEncoding', 1)[1].split('packedarray', 1)[0]
    names = re.findall(r'/([A-Za-z0-9.]+)', body)
    assert len(names) == 256, len(names)
    return encoding_from_names(names)


def builtin_from_afm(fname, dingbats):
    table = [0] * 256
    for code, _, name in read_afm(fname):
        if 0 <= code < 256:
            table[code] = name_to_uv(name, dingbats)
    return table


STD_FONTS = [
    # (PDF base font, AFM, dingbats names)
    ('Helvetica', 'NimbusSans-Regular.afm', False),
    ('Helvetica-Bold', 'NimbusSans-Bold.afm', False),
    ('Helvetica-Oblique', 'NimbusSans-Italic.afm', False),
    ('Helvetica-BoldOblique', 'NimbusSans-BoldItalic.afm', False),
    ('Times-Roman', 'NimbusRoman-Regular.afm', False),
    ('Times-Bold', 'NimbusRoman-Bold.afm', False),
    ('Times-Italic', 'NimbusRoman-Italic.afm', False),
    ('Times-BoldItalic', 'NimbusRoman-BoldItalic.afm', False),
    ('Courier', 'NimbusMonoPS-Regular.afm', False),
    ('Courier-Bold', 'NimbusMonoPS-Bold.afm', False),
    ('Courier-Oblique', 'NimbusMonoPS-Italic.afm', False),
    ('Courier-BoldOblique', 'NimbusMonoPS-BoldItalic.afm', False),
    ('Symbol', 'StandardSymbolsPS.afm', False),
    ('ZapfDingbats', 'D050000L.afm', True),
]


def cstr_u16(values):
    return '{' + ', '.join('0x%04X' % v for v in values) + '}'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--macexpert', required=True)
    args = ap.parse_args()
    w = sys.stdout.write
    w('// Generated by pdf/tools/gen_glyph_tables.py: do not edit.\n')
    w('// Glyph names to Unicode, the base encodings and the standard fonts\' widths.\n')
    w('#include "pdf/generated/PDFGlyphData.h"\n\nnamespace docsift {\n\n')

    entries = sorted(AGL.items())
    w('const TQDGlyphNameEntry kGlyphNames[] = {\n')
    for name, seq in entries:
        full = list(seq) + [0] * (4 - len(seq))
        assert len(seq) <= 4
        w('  {"%s", {0x%04X, 0x%04X, 0x%04X, 0x%04X}},\n' % (name, *full))
    w('};\nconst size_t kGlyphNameCount = %d;\n\n' % len(entries))

    dings = sorted(DINGBATS.items())
    w('const TQDGlyphNameEntry kDingbatNames[] = {\n')
    for name, seq in dings:
        w('  {"%s", {0x%04X, 0, 0, 0}},\n' % (name, seq[0]))
    w('};\nconst size_t kDingbatNameCount = %d;\n\n' % len(dings))

    encodings = [
        ('kStandardEncoding', encoding_from_names(StandardEncoding)),
        ('kMacRomanEncoding', encoding_from_names(MacRoman)),
        ('kWinAnsiEncoding', winansi_encoding()),
        ('kPDFDocEncoding', pdfdoc_encoding()),
        ('kMacExpertEncoding', macexpert_encoding(args.macexpert)),
        ('kSymbolEncoding', builtin_from_afm('StandardSymbolsPS.afm', False)),
        ('kZapfDingbatsEncoding', builtin_from_afm('D050000L.afm', True)),
    ]
    # MacRoman in PDF has no glyphs below 32 and keeps ASCII.
    for name, table in encodings:
        w('const char16_t %s[256] = {\n' % name)
        for row in range(0, 256, 8):
            w('  ' + ', '.join('0x%04X' % v for v in table[row:row + 8]) + ',\n')
        w('};\n\n')

    w('// Widths per Unicode character (sorted), in 1/1000 text-space units.\n')
    for i, (base, afm, dingbats) in enumerate(STD_FONTS):
        pairs = {}
        for code, width, name in read_afm(afm):
            uv = name_to_uv(name, dingbats)
            if uv and uv not in pairs:
                pairs[uv] = width
        items = sorted(pairs.items())
        w('static const TQDGlyphWidth kWidths%d[] = {\n' % i)
        for row in range(0, len(items), 8):
            w('  ' + ', '.join('{0x%04X, %d}' % p for p in items[row:row + 8]) + ',\n')
        w('};\n')
    w('\nconst TQDStandardFontMetrics kStandardFonts[] = {\n')
    for i, (base, afm, dingbats) in enumerate(STD_FONTS):
        w('  {"%s", kWidths%d, sizeof(kWidths%d) / sizeof(kWidths%d[0])},\n' % (base, i, i, i))
    w('};\nconst size_t kStandardFontCount = %d;\n\n}  // namespace docsift\n' % len(STD_FONTS))


if __name__ == '__main__':
    main()
