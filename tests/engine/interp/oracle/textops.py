#!/usr/bin/env python3
"""Text and table statement tables: INSPECT, STRING, UNSTRING, subscripts, SEARCH and SEARCH ALL,
each case a few statements over items of its own and one result line; and the date and time values
under fixed clocks.

  textops.py twins      writes programs/<table>.kvs (assembler text: the statements compiled here
                        into the engine's INSPECT, STRING, UNSTRING, subscript and index opcodes)
                        and oracle/<table>.cbl (the same statements in COBOL), and programs/dates.kvs
  textops.py expected   compiles each oracle/<table>.cbl with cobc -x -free -O2, runs it and writes
                        textops_tables.h: per case its statements and the result line's bytes; the
                        date rows come from Python's datetime for each fixed clock

A case whose result deliberately differs from GnuCOBOL carries `differs` (why) and `expect` (the
bytes this runtime must give); `expected` keeps those and prints what GnuCOBOL gave beside them.

The compiled forms (what a compiler would emit, written out here):
- INSPECT TALLYING/REPLACING: one phrase entry per phrase (INSREGION, with INSAFTER/INSBEFORE for
  the INITIAL phrases), then a loop that tests the phrases in order at each position (INSTEST,
  INSMATCH), counts with ADDI or replaces with INSREPL, advances (INSADV) and, when no phrase
  applies, advances one character through a hidden CHARACTERS entry. Single-character phrases may
  use the one-step INSCHAR instead, its characters placed in the first 4 bytes of the data area.
- CONVERTING: CONVERT builds the table, INSCHAR 0x80 translates (SAVERCV keeps the table while
  the INITIAL strings are prepared).
- STRING: LOADR target, SETVAL 38 pointer, per source STRSIZE or SETSOURCE + STRDELIM, GETVAL 12.
- UNSTRING: SETVAL 40 pointer, SETSOURCE, per field UNSEND, a scan of the delimiters (INSMATCH,
  UNSALL) with a hidden CHARACTERS entry, UNSFIELD or UNSNEXT, GETVAL 14 (COUNT), UNSDELIMIN
  (DELIMITER IN), then UNSEND for OVERFLOW and GETVAL 16.
- Subscripts: SUBSCRS size, item before the operand; indexes: .index names, XSET/XUP/OFFIDX,
  XCMPI for SEARCH, SETVAL 32 + SRCHALL for SEARCH ALL, XOCC for the occurrence number.
"""
import datetime
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from statements import c_string  # noqa: E402

RESERVED_SLOTS = 24  # PERFORM slots kept for the INSPECT phrase entries (16 bytes each)


class Case:
    def __init__(self, desc, data, cobol, kvs, shows, differs=None, expect=None, indexes=()):
        self.desc = desc
        self.data = data          # [(data entry line, COBOL-only suffix)]
        self.cobol = cobol        # COBOL statements
        self.kvs = kvs            # assembler statements
        self.shows = shows        # names displayed on the result line
        self.differs = differs
        self.expect = expect
        self.indexes = indexes    # index names (kvasm .index)


class Namer:
    """Case-local names (suffix N<case>) and labels (C<case>L<k>)."""

    def __init__(self, n):
        self.n = n
        self.k = 0

    def __call__(self, name):
        return '%sN%d' % (name, self.n)

    def label(self):
        self.k += 1
        return 'C%dL%d' % (self.n, self.k)

    def operand(self, text):
        """A literal or figurative stays as written; a name becomes the case's own."""
        if text.startswith('"') or text.upper().startswith('X"') or text.upper() in FIGURATIVE:
            return text
        return self(text)


FIGURATIVE = {'SPACE': '" "', 'SPACES': '" "', 'ZERO': '"0"', 'ZEROS': '"0"', 'ZEROES': '"0"',
              'QUOTE': '"\\""', 'LOW-VALUE': 'X"00"', 'HIGH-VALUE': 'X"FF"'}


def kvs_literal(text):
    """A figurative constant as the one-character literal the compiled code uses."""
    return FIGURATIVE.get(text.upper(), text)


def literal_bytes(text):
    text = kvs_literal(text)
    if text.upper().startswith('X"'):
        return bytes.fromhex(text[2:-1])
    return text[1:-1].encode()


# ------------------------------------------------------------------------------- INSPECT
# A phrase: (kind, operand, by, before, after, counter) - by for REPLACING, counter for TALLYING.

REGION_FLAGS = {'ALL': 0x01, 'LEADING': 0x02, 'FIRST': 0x04, 'CHARACTERS': 0x08}


def phrase_cobol(v, p, tallying):
    kind, what, by, before, after, counter = p
    text = ('%s FOR ' % v(counter)) if tallying else ''
    text += kind if kind == 'CHARACTERS' else '%s %s' % (kind, v.operand(what))
    if not tallying:
        text += ' BY %s' % v.operand(by)
    if before:
        text += ' BEFORE INITIAL %s' % v.operand(before)
    if after:
        text += ' AFTER INITIAL %s' % v.operand(after)
    return text


def inspect_loop(v, subject, phrases, tallying):
    """The general form: phrase entries 0, 2, 4, ... and the hidden CHARACTERS entry after them."""
    code = ['LOADS %s' % v(subject)]
    for i, (kind, what, by, before, after, counter) in enumerate(phrases):
        flags = REGION_FLAGS[kind]
        if after:
            code += ['LOADR %s' % kvs_literal(v.operand(after)), 'INSAFTER']
            flags |= 0x10
        if before:
            code += ['LOADR %s' % kvs_literal(v.operand(before)), 'INSBEFORE']
            flags |= 0x20
        code.append('INSREGION %d, %d' % (2 * i, flags))
    hidden = 2 * len(phrases)
    code.append('INSREGION %d, 8' % hidden)
    top, done = v.label(), v.label()
    nexts = [v.label() for _ in phrases]
    code.append('%s: NOP' % top)
    for i, (kind, what, by, before, after, counter) in enumerate(phrases):
        code += ['INSTEST %d' % (2 * i), 'BEQ %s' % nexts[i]]
        if kind != 'CHARACTERS':
            code += ['LOADR %s' % kvs_literal(v.operand(what)), 'INSMATCH', 'BNE %s' % nexts[i]]
        if tallying:
            code += ['ADDI 1, %s' % v(counter), 'INSADV']
        else:
            code += ['LOADR %s' % kvs_literal(v.operand(by)), 'INSREPL']
        code += ['BEQ %s' % done, 'BR %s' % top, '%s: NOP' % nexts[i]]
    code += ['INSTEST %d' % hidden, 'BEQ %s' % done, 'INSADV', 'BEQ %s' % done, 'BR %s' % top, '%s: NOP' % done]
    return code


SINGLE_KIND = {'ALL': 1, 'LEADING': 2, 'FIRST': 4, 'CHARACTERS': 8}


def inspect_single(v, subject, phrase, tallying):
    """The one-step form for one phrase of single characters."""
    kind, what, by, before, after, counter = phrase
    chars = [b'\0', b'\0', b'\0', b'\0']
    if kind != 'CHARACTERS':
        chars[0] = literal_bytes(what)
    if by:
        chars[1] = literal_bytes(by)
    b = SINGLE_KIND[kind]
    if before:
        chars[2] = literal_bytes(before)
        b |= 0x20
    if after:
        chars[3] = literal_bytes(after)
        b |= 0x10
    if not tallying:
        b |= 0x40
    code = ['LOADSL X"%s"' % b''.join(chars).hex().upper(), 'LOADR INSCH', 'MOVRS', 'LOADS %s' % v(subject),
            'INSCHAR %d' % b]
    if tallying:
        code += ['STOREA TMPB', 'ADD TMPB TO %s' % v(counter)]
    return code


def inspect(desc, value, tally=(), replace=(), single=False, differs=None, expect=None, more=()):
    """INSPECT X [TALLYING ...] [REPLACING ...] over X (a clause string) and counters C1.."""
    def build(v):
        data = [('01 %s %s.' % (v('X'), value), '')]
        counters = sorted({p[5] for p in tally})
        data += [('01 %s PIC 9(3) VALUE 0.' % v(c), '') for c in counters]
        data += [('01 %s %s.' % (v(name), clause), '') for name, clause in more]
        cobol = 'INSPECT %s' % v('X')
        if tally:
            cobol += ' TALLYING ' + ' '.join(phrase_cobol(v, p, True) for p in tally)
        if replace:
            cobol += ' REPLACING ' + ' '.join(phrase_cobol(v, p, False) for p in replace)
        kvs = []
        for phrases, tallying in ((tally, True), (replace, False)):
            if not phrases:
                continue
            if single:
                kvs += inspect_single(v, 'X', phrases[0], tallying)
            else:
                kvs += inspect_loop(v, 'X', list(phrases), tallying)
        shows = [v(c) for c in counters] + ([v('X')] if replace else [])
        return Case(desc, data, [cobol], kvs, shows, differs, expect)
    return build


def T(kind, what=None, counter='C1', before=None, after=None):
    return (kind, what, None, before, after, counter)


def R(kind, what, by, before=None, after=None):
    return (kind, what, by, before, after, None)


def converting(desc, value, frm, to, before=None, after=None, differs=None, expect=None):
    def build(v):
        data = [('01 %s %s.' % (v('X'), value), '')]
        cobol = 'INSPECT %s CONVERTING %s TO %s' % (v('X'), frm, to)
        if before:
            cobol += ' BEFORE INITIAL %s' % before
        if after:
            cobol += ' AFTER INITIAL %s' % after
        code = ['LOADS %s' % frm, 'LOADR %s' % to, 'CONVERT']
        b = 0x80
        if before or after:
            code += ['SAVERCV', 'LOADS %s' % v('X')]
            if after:
                code += ['LOADR %s' % after, 'INSAFTER']
                b |= 0x10
            if before:
                code += ['LOADR %s' % before, 'INSBEFORE']
                b |= 0x20
        else:
            code += ['LOADS %s' % v('X')]
        code.append('INSCHAR %d' % b)
        return Case(desc, data, [cobol], code, [v('X')], differs, expect)
    return build


X12 = 'PIC X(12) VALUE "AABACADABRAX"'
SLASHES = 'PIC X(7) VALUE "A/AAA/A"'

INSPECT = [
    inspect('TALLYING ALL "A"', X12, tally=[T('ALL', '"A"')]),
    inspect('TALLYING ALL "A" (one-step form)', X12, tally=[T('ALL', '"A"')], single=True),
    inspect('TALLYING ALL "AB"', X12, tally=[T('ALL', '"AB"')]),
    inspect('TALLYING ALL "ABRA"', X12, tally=[T('ALL', '"ABRA"')]),
    inspect('TALLYING ALL "Z": absent', X12, tally=[T('ALL', '"Z"')]),
    inspect('TALLYING ALL "AA" in "AAAAA": no overlap', 'PIC X(5) VALUE "AAAAA"', tally=[T('ALL', '"AA"')]),
    inspect('TALLYING LEADING "A"', X12, tally=[T('LEADING', '"A"')]),
    inspect('TALLYING LEADING "A" (one-step form)', X12, tally=[T('LEADING', '"A"')], single=True),
    inspect('TALLYING LEADING "AB": none at the start', X12, tally=[T('LEADING', '"AB"')]),
    inspect('TALLYING LEADING SPACES', 'PIC X(8) VALUE "   AB  C"', tally=[T('LEADING', 'SPACES')]),
    inspect('TALLYING LEADING SPACES (one-step form)', 'PIC X(8) VALUE "   AB  C"', tally=[T('LEADING', 'SPACES')],
            single=True),
    inspect('TALLYING CHARACTERS', X12, tally=[T('CHARACTERS')]),
    inspect('TALLYING CHARACTERS BEFORE "D"', X12, tally=[T('CHARACTERS', before='"D"')]),
    inspect('TALLYING CHARACTERS BEFORE "D" (one-step form)', X12, tally=[T('CHARACTERS', before='"D"')],
            single=True),
    inspect('TALLYING CHARACTERS AFTER "D"', X12, tally=[T('CHARACTERS', after='"D"')]),
    inspect('TALLYING CHARACTERS AFTER "D" (one-step form)', X12, tally=[T('CHARACTERS', after='"D"')], single=True),
    inspect('TALLYING CHARACTERS AFTER "BR"', X12, tally=[T('CHARACTERS', after='"BR"')]),
    inspect('TALLYING ALL "A" BEFORE "C"', X12, tally=[T('ALL', '"A"', before='"C"')]),
    inspect('TALLYING ALL "A" BEFORE "C" (one-step form)', X12, tally=[T('ALL', '"A"', before='"C"')], single=True),
    inspect('TALLYING ALL "A" AFTER "C"', X12, tally=[T('ALL', '"A"', after='"C"')]),
    inspect('TALLYING ALL "A" AFTER "C" (one-step form)', X12, tally=[T('ALL', '"A"', after='"C"')], single=True),
    inspect('TALLYING ALL "A" AFTER "C" BEFORE "R"', X12, tally=[T('ALL', '"A"', before='"R"', after='"C"')]),
    inspect('TALLYING ALL "A" AFTER "C" BEFORE "R" (one-step form)', X12,
            tally=[T('ALL', '"A"', before='"R"', after='"C"')], single=True),
    inspect('TALLYING ALL "A" AFTER "Q": absent, nothing counted', X12, tally=[T('ALL', '"A"', after='"Q"')]),
    inspect('TALLYING ALL "A" AFTER "Q" (one-step form)', X12, tally=[T('ALL', '"A"', after='"Q"')], single=True),
    inspect('TALLYING ALL "A" BEFORE "Q": absent, whole item', X12, tally=[T('ALL', '"A"', before='"Q"')]),
    inspect('TALLYING CHARACTERS AFTER "A" BEFORE "*" with "*" before the "A"', 'PIC X(6) VALUE "*AB*CD"',
            tally=[T('CHARACTERS', before='"*"', after='"A"')]),
    inspect('TALLYING ALL "A" ALL "B" (two counters)', X12, tally=[T('ALL', '"A"', 'C1'), T('ALL', '"B"', 'C2')]),
    inspect('TALLYING ALL "AB" ALL "A": the first phrase wins', X12,
            tally=[T('ALL', '"AB"', 'C1'), T('ALL', '"A"', 'C2')]),
    inspect('TALLYING ALL "A" CHARACTERS', X12, tally=[T('ALL', '"A"', 'C1'), T('CHARACTERS', None, 'C2')]),
    inspect('TALLYING LEADING "A" ALL "A"', X12, tally=[T('LEADING', '"A"', 'C1'), T('ALL', '"A"', 'C2')]),
    inspect('TALLYING ALL "A" ALL "D" into one counter', X12, tally=[T('ALL', '"A"', 'C1'), T('ALL', '"D"', 'C1')]),
    inspect('TALLYING ALL item "AB"', X12, tally=[T('ALL', 'K')], more=[('K', 'PIC X(2) VALUE "AB"')]),
    inspect('TALLYING ALL "5" of a 9(6) item', 'PIC 9(6) VALUE 505155', tally=[T('ALL', '"5"')]),
    inspect('TALLYING ALL numeric item 5 of a 9(6) item', 'PIC 9(6) VALUE 505155', tally=[T('ALL', 'K')],
            more=[('K', 'PIC 9 VALUE 5')]),
    inspect('TALLYING FOR ALL "A" of an empty region: X(1)', 'PIC X VALUE "B"', tally=[T('ALL', '"A"')]),
    inspect('TALLYING ALL SPACE in a numeric-edited item', 'PIC ZZ9.99 VALUE "  1.50"', tally=[T('ALL', '" "')]),
    # REPLACING
    inspect('REPLACING ALL "A" BY "*"', X12, replace=[R('ALL', '"A"', '"*"')]),
    inspect('REPLACING ALL "A" BY "*" (one-step form)', X12, replace=[R('ALL', '"A"', '"*"')], single=True),
    inspect('REPLACING ALL "AB" BY "xy"', X12, replace=[R('ALL', '"AB"', '"xy"')]),
    inspect('REPLACING LEADING "A" BY "0"', X12, replace=[R('LEADING', '"A"', '"0"')]),
    inspect('REPLACING LEADING "A" BY "0" (one-step form)', X12, replace=[R('LEADING', '"A"', '"0"')], single=True),
    inspect('REPLACING FIRST "A" BY "#"', X12, replace=[R('FIRST', '"A"', '"#"')]),
    inspect('REPLACING FIRST "A" BY "#" (one-step form)', X12, replace=[R('FIRST', '"A"', '"#"')], single=True),
    inspect('REPLACING FIRST "A" BY "#" AFTER "D"', X12, replace=[R('FIRST', '"A"', '"#"', after='"D"')]),
    inspect('REPLACING FIRST "A" BY "#" AFTER "D" (one-step form)', X12,
            replace=[R('FIRST', '"A"', '"#"', after='"D"')], single=True),
    inspect('REPLACING FIRST "RA" BY "ra"', X12, replace=[R('FIRST', '"RA"', '"ra"')]),
    inspect('REPLACING FIRST "Q" BY "#": absent, unchanged', X12, replace=[R('FIRST', '"Q"', '"#"')]),
    inspect('REPLACING CHARACTERS BY "."', X12, replace=[R('CHARACTERS', None, '"."')]),
    inspect('REPLACING CHARACTERS BY "." BEFORE "C"', X12, replace=[R('CHARACTERS', None, '"."', before='"C"')]),
    inspect('REPLACING CHARACTERS BY "." AFTER "R" (one-step form)', X12,
            replace=[R('CHARACTERS', None, '"."', after='"R"')], single=True),
    inspect('REPLACING ALL SPACES BY ZERO', 'PIC X(8) VALUE " 1 2  3 "', replace=[R('ALL', 'SPACES', 'ZERO')]),
    inspect('REPLACING LEADING SPACES BY "*" (one-step form)', 'PIC X(8) VALUE "   12 3 "',
            replace=[R('LEADING', 'SPACES', '"*"')], single=True),
    inspect('REPLACING ALL "A" BY "1" ALL "B" BY "2"', X12, replace=[R('ALL', '"A"', '"1"'), R('ALL', '"B"', '"2"')]),
    inspect('REPLACING ALL "AB" BY "--" ALL "A" BY "+"', X12,
            replace=[R('ALL', '"AB"', '"--"'), R('ALL', '"A"', '"+"')]),
    inspect('REPLACING ALL "A" BY "a" AFTER "C" BEFORE "X"', X12,
            replace=[R('ALL', '"A"', '"a"', before='"X"', after='"C"')]),
    inspect('REPLACING ALL "0" BY "9" in a 9(6) item', 'PIC 9(6) VALUE 100200', replace=[R('ALL', '"0"', '"9"')]),
    inspect('TALLYING and REPLACING in one statement', X12, tally=[T('ALL', '"A"')], replace=[R('ALL', '"A"', '"@"')]),
    # CONVERTING
    converting('CONVERTING "ABC" TO "xyz"', X12, '"ABC"', '"xyz"'),
    converting('CONVERTING lower to upper', 'PIC X(10) VALUE "Hello, you"', '"abcdefghijklmnopqrstuvwxyz"',
               '"ABCDEFGHIJKLMNOPQRSTUVWXYZ"'),
    converting('CONVERTING "AD" TO "da" AFTER "C"', X12, '"AD"', '"da"', after='"C"'),
    converting('CONVERTING "AD" TO "da" BEFORE "R"', X12, '"AD"', '"da"', before='"R"'),
    converting('CONVERTING "AB" TO "12" AFTER "C" BEFORE "R"', X12, '"AB"', '"12"', before='"R"', after='"C"'),
    converting('CONVERTING "0123456789" TO "ABCDEFGHIJ" in 9(6)', 'PIC 9(6) VALUE 109283', '"0123456789"',
               '"ABCDEFGHIJ"', differs='every digit goes through the table; GnuCOBOL blanks the first one',
               expect='BAJCID'),
    # The same character as AFTER and BEFORE INITIAL: the region ends where it would start.
    inspect('TALLYING ALL "A" AFTER "/" BEFORE "/"', SLASHES, tally=[T('ALL', '"A"', before='"/"', after='"/"')]),
    inspect('TALLYING ALL "A" AFTER "/" BEFORE "/" (one-step form)', SLASHES,
            tally=[T('ALL', '"A"', before='"/"', after='"/"')], single=True),
    inspect('TALLYING CHARACTERS AFTER "/" BEFORE "/" (one-step form)', SLASHES,
            tally=[T('CHARACTERS', before='"/"', after='"/"')], single=True),
    inspect('REPLACING FIRST "A" BY "#" AFTER "/" BEFORE "/" (one-step form)', SLASHES,
            replace=[R('FIRST', '"A"', '"#"', before='"/"', after='"/"')], single=True),
    inspect('REPLACING ALL "A" BY "*" AFTER "/" BEFORE "/" (one-step form)', SLASHES,
            replace=[R('ALL', '"A"', '"*"', before='"/"', after='"/"')], single=True),
]


# ------------------------------------------------------------------------------- STRING
def store_a0(v, item):
    """A0 (a runtime value) into a display item."""
    return ['CPA2A0', 'STOREA %s' % item]


def string(desc, target, sources, pointer=None, differs=None, expect=None, more=()):
    """STRING sources (operand, delimiter or SIZE) INTO T [WITH POINTER P] ON OVERFLOW; the line
    shows T, the pointer and Y/N for OVERFLOW."""
    def build(v):
        data = [('01 %s %s.' % (v('T'), target), ''), ('01 %s PIC X VALUE "N".' % v('F'), '')]
        data += [('01 %s %s.' % (v(name), clause), '') for name, clause in more]
        if pointer is not None:
            data.append(('01 %s PIC 99 VALUE %d.' % (v('P'), pointer), ''))
        parts = ' '.join('%s DELIMITED BY %s' % (v.operand(s), d if d == 'SIZE' else v.operand(d))
                         for s, d in sources)
        cobol = 'STRING %s INTO %s' % (parts, v('T'))
        if pointer is not None:
            cobol += ' WITH POINTER %s' % v('P')
        cobol += ' ON OVERFLOW MOVE "Y" TO %s END-STRING' % v('F')
        ovf, end = v.label(), v.label()
        code = ['LOADR %s' % v('T')]
        if pointer is not None:
            code += ['SETVAL 38, %s' % v('P'), 'BEQ %s' % ovf]
        for s, d in sources:
            code.append('LOADS %s' % kvs_literal(v.operand(s)))
            if d == 'SIZE':
                code.append('STRSIZE')
            else:
                code += ['SETSOURCE', 'LOADS %s' % kvs_literal(v.operand(d)), 'STRDELIM']
            code.append('BEQ %s' % ovf)
        after = ['GETVAL 12'] + store_a0(v, v('P')) if pointer is not None else []
        code += after + ['BR %s' % end, '%s: NOP' % ovf] + after
        code += ['MOVE "Y" TO %s' % v('F'), '%s: NOP' % end]
        shows = [v('T')] + ([v('P')] if pointer is not None else []) + [v('F')]
        return Case(desc, data, [cobol], code, shows, differs, expect)
    return build


STRINGS = [
    string('two items DELIMITED BY SIZE', 'PIC X(10)', [('"ABC"', 'SIZE'), ('"DE"', 'SIZE')]),
    string('DELIMITED BY SIZE into a filled target keeps the rest', 'PIC X(8) VALUE "12345678"',
           [('"AB"', 'SIZE')]),
    string('DELIMITED BY "," stops at the comma', 'PIC X(10)', [('"AB,CD"', '","'), ('"EF"', 'SIZE')]),
    string('DELIMITED BY "," absent: the whole item', 'PIC X(10)', [('"ABCD"', '","'), ('"!"', 'SIZE')]),
    string('DELIMITED BY SPACE', 'PIC X(12)', [('S1', 'SPACE'), ('"-"', 'SIZE'), ('S2', 'SPACE')],
           more=[('S1', 'PIC X(6) VALUE "JOHN"'), ('S2', 'PIC X(6) VALUE "SMITH"')]),
    string('DELIMITED BY a two-character delimiter', 'PIC X(10)', [('"AB--CD"', '"--"'), ('"EF"', 'SIZE')]),
    string('DELIMITED BY a delimiter item', 'PIC X(10)', [('"AB/CD"', 'D'), ('"Z"', 'SIZE')],
           more=[('D', 'PIC X VALUE "/"')]),
    string('delimiter at the first character: nothing sent', 'PIC X(6)', [('",AB"', '","'), ('"Q"', 'SIZE')]),
    string('OVERFLOW: the part that fits', 'PIC X(4)', [('"ABC"', 'SIZE'), ('"DEF"', 'SIZE')]),
    string('OVERFLOW with DELIMITED BY', 'PIC X(4)', [('"ABCDEF"', '","')]),
    string('exactly fills the target: no overflow', 'PIC X(5)', [('"ABC"', 'SIZE'), ('"DE"', 'SIZE')]),
    string('WITH POINTER 1', 'PIC X(8)', [('"AB"', 'SIZE')], pointer=1),
    string('WITH POINTER 4', 'PIC X(8) VALUE "........"', [('"AB"', 'SIZE'), ('"CD"', 'SIZE')], pointer=4),
    string('WITH POINTER 7: cut, OVERFLOW', 'PIC X(8) VALUE "........"', [('"ABC"', 'SIZE')], pointer=7),
    string('WITH POINTER 0: OVERFLOW at once', 'PIC X(8) VALUE "........"', [('"ABC"', 'SIZE')], pointer=0),
    string('WITH POINTER 9 beyond the target: OVERFLOW', 'PIC X(8) VALUE "........"', [('"ABC"', 'SIZE')],
           pointer=9),
    string('WITH POINTER 20 far beyond: OVERFLOW, nothing sent', 'PIC X(8) VALUE "........"',
           [('"ABC"', 'SIZE')], pointer=20),
    string('WITH POINTER at the last byte', 'PIC X(8) VALUE "........"', [('"A"', 'SIZE')], pointer=8),
    string('numeric sending item by its digits', 'PIC X(8)', [('N', 'SIZE'), ('"%"', 'SIZE')],
           more=[('N', 'PIC 9(3) VALUE 42')]),
    string('DELIMITED BY ALL-like repeated: only the first stops', 'PIC X(10)', [('"AB  CD"', 'SPACE'),
                                                                               ('"E"', 'SIZE')]),
    string('three sources with pointer 3', 'PIC X(10) VALUE "**********"',
           [('"A,"', '","'), ('"BC"', 'SIZE'), ('"D"', 'SIZE')], pointer=3),
]


# ------------------------------------------------------------------------------- UNSTRING
def unstring(desc, source, fields, delimiters=(), pointer=None, tallying=False, differs=None, expect=None):
    """UNSTRING S [DELIMITED BY [ALL] d OR ...] INTO fields [WITH POINTER P] [TALLYING IN N]
    ON OVERFLOW. A field is (clause, with DELIMITER IN, with COUNT IN); the line shows each field,
    its delimiter and count, the pointer, the tally and Y/N for OVERFLOW."""
    def build(v):
        data = [('01 %s %s.' % (v('S'), source), ''), ('01 %s PIC X VALUE "N".' % v('F'), '')]
        shows = []
        into = []
        for k, (clause, delim_in, count_in) in enumerate(fields, 1):
            data.append(('01 %s %s.' % (v('R%d' % k), clause), ''))
            shows.append(v('R%d' % k))
            text = v('R%d' % k)
            if delim_in:
                data.append(('01 %s PIC X(2) VALUE "##".' % v('D%d' % k), ''))
                shows.append(v('D%d' % k))
                text += ' DELIMITER IN %s' % v('D%d' % k)
            if count_in:
                data.append(('01 %s PIC 99 VALUE 99.' % v('K%d' % k), ''))
                shows.append(v('K%d' % k))
                text += ' COUNT IN %s' % v('K%d' % k)
            into.append(text)
        if pointer is not None:
            data.append(('01 %s PIC 99 VALUE %d.' % (v('P'), pointer), ''))
            shows.append(v('P'))
        if tallying:
            data.append(('01 %s PIC 99 VALUE 0.' % v('N'), ''))
            shows.append(v('N'))
        shows.append(v('F'))
        cobol = 'UNSTRING %s' % v('S')
        if delimiters:
            cobol += ' DELIMITED BY ' + ' OR '.join(('ALL ' if a else '') + v.operand(d) for d, a in delimiters)
        cobol += ' INTO ' + ' '.join(into)
        if pointer is not None:
            cobol += ' WITH POINTER %s' % v('P')
        if tallying:
            cobol += ' TALLYING IN %s' % v('N')
        cobol += ' ON OVERFLOW MOVE "Y" TO %s END-UNSTRING' % v('F')

        ovf, fields_end, end = v.label(), v.label(), v.label()
        code = ['LOADS %s' % v('S')]
        if pointer is not None:
            code += ['SETVAL 40, %s' % v('P'), 'SETSOURCE', 'BEQ %s' % ovf]
        else:
            code.append('SETSOURCE')
        if delimiters:
            code.append('INSREGION 0, 8')
        for k, (clause, delim_in, count_in) in enumerate(fields, 1):
            receiver = v('R%d' % k)
            code += ['UNSEND', 'BEQ %s' % fields_end]
            if delimiters:
                scan, found = v.label(), v.label()
                code.append('%s: NOP' % scan)
                for d, all_ in delimiters:
                    code += ['LOADR %s' % kvs_literal(v.operand(d)), 'INSMATCH']
                    if all_:
                        skip = v.label()
                        code += ['BNE %s' % skip, 'UNSALL', 'BR %s' % found, '%s: NOP' % skip]
                    else:
                        code.append('BEQ %s' % found)
                code += ['INSTEST 0', 'BEQ %s' % found, 'INSADV', 'BEQ %s' % found, 'BR %s' % scan,
                         '%s: UNSFIELD' % found]
            else:
                code += ['LOADR %s' % receiver, 'UNSNEXT']
            if count_in:
                code += ['GETVAL 14'] + store_a0(v, v('K%d' % k))
            if 'PIC 9' in clause:
                code += ['A2DIGITS', 'STOREA %s' % receiver]
            else:
                code += ['LOADR %s' % receiver, 'MOVRS']
            if delim_in:
                code += ['UNSDELIMIN', 'LOADR %s' % v('D%d' % k), 'MOVRS']
            if tallying:
                code.append('ADDI 1, %s' % v('N'))
        code += ['%s: UNSEND' % fields_end, 'BNE %s' % ovf]
        after = ['GETVAL 16'] + store_a0(v, v('P')) if pointer is not None else []
        code += after + ['BR %s' % end, '%s: NOP' % ovf] + after + ['MOVE "Y" TO %s' % v('F'), '%s: NOP' % end]
        return Case(desc, data, [cobol], code, shows, differs, expect)
    return build


def fld(clause='PIC X(5)', delim=False, count=False):
    return (clause, delim, count)


UNSTRINGS = [
    unstring('DELIMITED BY "," into three fields', 'PIC X(11) VALUE "AB,CDE,FGHI"', [fld(), fld(), fld()],
             [('","', False)]),
    unstring('fields shorter than the parts: cut', 'PIC X(11) VALUE "ABCDEFG,HIJ"', [fld('PIC X(3)'), fld('PIC X(3)')],
             [('","', False)]),
    unstring('more parts than fields: OVERFLOW', 'PIC X(8) VALUE "A,B,C,D "', [fld(), fld()], [('","', False)]),
    unstring('fewer parts than fields: the last unchanged', 'PIC X(4) VALUE "A,BC"',
             [fld(), fld(), fld('PIC X(3) VALUE "zzz"')], [('","', False)]),
    unstring('two delimiters in a row: an empty field', 'PIC X(6) VALUE "AB,,CD"', [fld(), fld(), fld()],
             [('","', False)]),
    unstring('DELIMITED BY ALL SPACE', 'PIC X(12) VALUE "AB   CD  EF "', [fld(), fld(), fld()], [('SPACE', True)]),
    unstring('DELIMITED BY SPACE (not ALL): empty fields', 'PIC X(8) VALUE "AB  CD  "', [fld(), fld(), fld()],
             [('SPACE', False)]),
    unstring('DELIMITED BY "," OR "/"', 'PIC X(8) VALUE "A/BC,DE "', [fld(), fld(), fld()],
             [('","', False), ('"/"', False)]),
    unstring('DELIMITER IN and COUNT IN', 'PIC X(8) VALUE "AB/CDE,F"',
             [fld(delim=True, count=True), fld(delim=True, count=True), fld(delim=True, count=True)],
             [('","', False), ('"/"', False)]),
    unstring('DELIMITER IN with ALL "*": one occurrence', 'PIC X(8) VALUE "AB***CD "',
             [fld(delim=True, count=True), fld(delim=True, count=True)], [('"*"', True)]),
    unstring('a two-character delimiter', 'PIC X(10) VALUE "AB--CD--EF"', [fld(), fld(), fld()], [('"--"', False)]),
    unstring('WITH POINTER 4', 'PIC X(10) VALUE "XX,AB,CD,E"', [fld(), fld()], [('","', False)], pointer=4),
    unstring('WITH POINTER 0: OVERFLOW, nothing moved', 'PIC X(6) VALUE "AB,CD "', [fld('PIC X(3) VALUE "old"')],
             [('","', False)], pointer=0),
    unstring('WITH POINTER beyond the source: OVERFLOW', 'PIC X(6) VALUE "AB,CD "',
             [fld('PIC X(3) VALUE "old"')], [('","', False)], pointer=7),
    unstring('WITH POINTER and TALLYING', 'PIC X(12) VALUE "ONE,TWO,SIX "', [fld(), fld(), fld()], [('","', False)],
             pointer=1, tallying=True),
    unstring('TALLYING counts the fields acted upon', 'PIC X(5) VALUE "A,B  "', [fld(), fld(), fld()],
             [('","', False)], tallying=True),
    unstring('without DELIMITED BY: by the fields\' sizes', 'PIC X(9) VALUE "ABCDEFGHI"',
             [fld('PIC X(2)'), fld('PIC X(3)'), fld('PIC X(2)')], pointer=1),
    unstring('without DELIMITED BY: source runs out', 'PIC X(4) VALUE "ABCD"', [fld('PIC X(3)'), fld('PIC X(3)')]),
    unstring('into a numeric field', 'PIC X(8) VALUE "12,345,6"', [fld('PIC 9(3)'), fld('PIC 9(3)'), fld('PIC 9(2)')],
             [('","', False)]),
    unstring('the delimiter ends the source: no OVERFLOW', 'PIC X(3) VALUE "AB,"', [fld()], [('","', False)]),
    unstring('COUNT IN of an empty field', 'PIC X(4) VALUE ",ABC"', [fld(count=True), fld(count=True)],
             [('","', False)]),
]


# ------------------------------------------------------------------------------- tables
def table_data(v, occurs, size, values, name='E', extra='', keys=''):
    """A table TB of `occurs` entries E of PIC X(size) from a VALUE string, indexed by IX."""
    text = ''.join(x.ljust(size) for x in values)
    return [('01 %s PIC X(%d) VALUE "%s".' % (v('TV'), occurs * size, text), ''),
            ('01 %s REDEFINES %s.' % (v('TB'), v('TV')), ''),
            ('  05 %s PIC X(%d) OCCURS %d%s%s' % (v(name), size, occurs, keys, extra), ' INDEXED BY %s' % v('IX')),
            ('.', '')]


def subscript_move(desc, occurs, size, values, sub):
    """MOVE E(I) TO Y."""
    def build(v):
        data = table_data(v, occurs, size, values) + [('01 %s PIC 99 VALUE %d.' % (v('I'), sub), ''),
                                                      ('01 %s PIC X(%d).' % (v('Y'), size), '')]
        cobol = ['MOVE %s(%s) TO %s' % (v('E'), v('I'), v('Y'))]
        kvs = ['SUBSCRS %d, %s' % (size, v('I')), 'LOADS %s' % v('E'), 'LOADR %s' % v('Y'), 'MOVRS']
        return Case(desc, data, cobol, kvs, [v('Y')], indexes=[v('IX')])
    return build


def subscript_store(desc, occurs, size, values, sub, value):
    """MOVE literal TO E(I): the table shows."""
    def build(v):
        data = table_data(v, occurs, size, values) + [('01 %s PIC S9(4) COMP VALUE %d.' % (v('I'), sub), '')]
        cobol = ['MOVE %s TO %s(%s)' % (value, v('E'), v('I'))]
        kvs = ['SUBSCRS %d, %s' % (size, v('I')), 'LOADR %s' % v('E'), 'LOADSL %s' % value, 'MOVRS']
        return Case(desc, data, cobol, kvs, [v('TB')], indexes=[v('IX')])
    return build


def two_dim(desc, i, j):
    """A 3 x 4 table of X(2): MOVE M(I, J) TO Y."""
    def build(v):
        cells = ''.join('%d%d' % (a, b) for a in range(1, 4) for b in range(1, 5))
        data = [('01 %s PIC X(24) VALUE "%s".' % (v('TV'), cells), ''), ('01 %s REDEFINES %s.' % (v('TB'), v('TV')), ''),
                ('  05 %s OCCURS 3.' % v('RW'), ''), ('    10 %s PIC X(2) OCCURS 4.' % v('M'), ''),
                ('01 %s PIC 9 VALUE %d.' % (v('I'), i), ''), ('01 %s PIC 9 VALUE %d.' % (v('J'), j), ''),
                ('01 %s PIC X(2).' % v('Y'), '')]
        cobol = ['MOVE %s(%s, %s) TO %s' % (v('M'), v('I'), v('J'), v('Y'))]
        kvs = ['SUBSCRS 8, %s' % v('I'), 'SUBSCRS 2, %s' % v('J'), 'LOADS %s' % v('M'), 'LOADR %s' % v('Y'), 'MOVRS']
        return Case(desc, data, cobol, kvs, [v('Y')])
    return build


def numeric_sum(desc, values):
    """A table of 9(3) entries summed with a PERFORM VARYING-like loop: ADD N(I) TO S."""
    def build(v):
        occurs = len(values)
        data = [('01 %s PIC X(%d) VALUE "%s".' % (v('TV'), 3 * occurs, ''.join('%03d' % x for x in values)), ''),
                ('01 %s REDEFINES %s.' % (v('TB'), v('TV')), ''), ('  05 %s PIC 9(3) OCCURS %d.' % (v('E'), occurs), ''),
                ('01 %s PIC 99 VALUE 1.' % v('I'), ''), ('01 %s PIC 9(5) VALUE 0.' % v('S'), ''),
                ('01 %s PIC 99 VALUE %d.' % (v('LIM'), occurs), '')]
        cobol = ['PERFORM VARYING %s FROM 1 BY 1 UNTIL %s > %d ADD %s(%s) TO %s END-PERFORM'
                 % (v('I'), v('I'), occurs, v('E'), v('I'), v('S'))]
        top, done = v.label(), v.label()
        kvs = ['%s: IF %s > %s ELSE %s' % (top, v('I'), v('LIM'), v.label()),
               'BR %s' % done,
               '%s: SUBSCRS 3, %s' % ('C%dL%d' % (v.n, v.k), v('I')),
               'LOADA %s' % v('E'), 'ADD %s' % v('S'), 'STOREA %s' % v('S'), 'ADDI 1, %s' % v('I'), 'BR %s' % top,
               '%s: NOP' % done]
        return Case(desc, data, cobol, kvs, [v('S')])
    return build


def search(desc, values, key, start=1):
    """SET IX TO start, SEARCH E AT END "NF" WHEN E(IX) = key: the line shows the occurrence."""
    def build(v):
        occurs, size = len(values), 3
        data = table_data(v, occurs, size, values) + [('01 %s PIC 99 VALUE 0.' % v('R'), ''),
                                                      ('01 %s PIC X(2) VALUE "--".' % v('Q'), '')]
        cobol = ['SET %s TO %d' % (v('IX'), start),
                 'SEARCH %s AT END MOVE "NF" TO %s WHEN %s(%s) = %s SET %s TO %s MOVE "OK" TO %s END-SEARCH'
                 % (v('E'), v('Q'), v('E'), v('IX'), key, v('R'), v('IX'), v('Q'))]
        top, found, end = v.label(), v.label(), v.label()
        kvs = ['OFFADD.16 %d' % ((start - 1) * size), 'XSET %s' % v('IX'),
               '%s: XCMPI.16 %s, %d' % (top, v('IX'), (occurs - 1) * size), 'BGT %s' % found + 'X',
               'OFFIDX %s' % v('IX'), 'LOADS %s' % v('E'), 'LOADR %s' % key, 'CMPSR', 'BEQ %s' % found,
               'OFFADD.16 %d' % size, 'XUP %s' % v('IX'), 'BR %s' % top,
               '%sX: MOVE "NF" TO %s' % (found, v('Q')), 'BR %s' % end,
               '%s: XOCC %s, %d' % (found, v('IX'), size), 'STOREA TMPB', 'MOVE TMPB TO %s' % v('R'),
               'MOVE "OK" TO %s' % v('Q'), '%s: NOP' % end]
        return Case(desc, data, cobol, kvs, [v('R'), v('Q')], indexes=[v('IX')])
    return build


def search_all(desc, values, key, descending=False, numeric=False):
    """SEARCH ALL E AT END "NF" WHEN E(IX) = key: the line shows the occurrence and OK/NF."""
    def build(v):
        occurs = len(values)
        order = ' DESCENDING' if descending else ' ASCENDING'
        if numeric:
            data = [('01 %s PIC X(%d) VALUE "%s".' % (v('TV'), 4 * occurs, ''.join('%04d' % x for x in values)), ''),
                    ('01 %s REDEFINES %s.' % (v('TB'), v('TV')), ''),
                    ('  05 %s PIC 9(4) OCCURS %d' % (v('E'), occurs),
                     '%s KEY IS %s INDEXED BY %s' % (order, v('E'), v('IX'))),
                    ('.', ''), ('01 %s PIC 9(4) VALUE %d.' % (v('K'), key), '')]
            size = 4
            compare = ['OFFIDX %s' % v('IX'), 'LOADA %s' % v('E'), 'ACMP %s' % v('K')]
            key_text = v('K')
        else:
            size = 3
            data = [('01 %s PIC X(%d) VALUE "%s".' % (v('TV'), size * occurs, ''.join(x.ljust(size) for x in values)),
                     ''), ('01 %s REDEFINES %s.' % (v('TB'), v('TV')), ''),
                    ('  05 %s PIC X(%d) OCCURS %d' % (v('E'), size, occurs),
                     '%s KEY IS %s INDEXED BY %s' % (order, v('E'), v('IX'))), ('.', '')]
            compare = ['OFFIDX %s' % v('IX'), 'LOADS %s' % v('E'), 'LOADR %s' % key, 'CMPSR']
            key_text = key
        data += [('01 %s PIC 99 VALUE 0.' % v('R'), ''), ('01 %s PIC X(2) VALUE "--".' % v('Q'), ''),
                 ('01 %s PIC 9(3) VALUE %d.' % (v('CNT'), occurs), '')]
        cobol = ['SEARCH ALL %s AT END MOVE "NF" TO %s WHEN %s(%s) = %s SET %s TO %s MOVE "OK" TO %s END-SEARCH'
                 % (v('E'), v('Q'), v('E'), v('IX'), key_text, v('R'), v('IX'), v('Q'))]
        top, found, notfound, end = v.label(), v.label(), v.label(), v.label()
        kvs = ['SETVAL 32, %s' % v('CNT'), '%s: SRCHALL %s, %d' % (top, v('IX'), size), 'BEQ %s' % notfound]
        kvs += compare + (['CMPINV'] if descending else []) + ['BEQ %s' % found, 'BR %s' % top]
        kvs += ['%s: MOVE "NF" TO %s' % (notfound, v('Q')), 'BR %s' % end,
                '%s: XOCC %s, %d' % (found, v('IX'), size), 'STOREA TMPB', 'MOVE TMPB TO %s' % v('R'),
                'MOVE "OK" TO %s' % v('Q'), '%s: NOP' % end]
        return Case(desc, data, cobol, kvs, [v('R'), v('Q')], indexes=[v('IX')])
    return build


def index_arith(desc):
    """SET IX TO 2, SET IX UP BY 3, SET IX DOWN BY 1: E(IX) moves to Y, and IX's occurrence."""
    def build(v):
        data = table_data(v, 6, 2, ['A1', 'B2', 'C3', 'D4', 'E5', 'F6']) + [('01 %s PIC X(2).' % v('Y'), ''),
                                                                           ('01 %s PIC 99.' % v('R'), '')]
        cobol = ['SET %s TO 2' % v('IX'), 'SET %s UP BY 3' % v('IX'), 'SET %s DOWN BY 1' % v('IX'),
                 'MOVE %s(%s) TO %s' % (v('E'), v('IX'), v('Y')), 'SET %s TO %s' % (v('R'), v('IX'))]
        kvs = ['OFFADD.16 2', 'XSET %s' % v('IX'), 'OFFADD.16 6', 'XUP %s' % v('IX'), 'OFFADD.16 2',
               'XDOWN %s' % v('IX'), 'OFFIDX %s' % v('IX'), 'LOADS %s' % v('E'), 'LOADR %s' % v('Y'), 'MOVRS',
               'XOCC %s, 2' % v('IX'), 'STOREA TMPB', 'MOVE TMPB TO %s' % v('R')]
        return Case(desc, data, cobol, kvs, [v('Y'), v('R')], indexes=[v('IX')])
    return build


def refmod(desc, value, start, length=None):
    """MOVE X(start:length) TO Y, the start and length from items."""
    def build(v):
        data = [('01 %s %s.' % (v('X'), value), ''), ('01 %s PIC X(8) VALUE ALL "-".' % v('Y'), ''),
                ('01 %s PIC 99 VALUE %d.' % (v('ST'), start), '')]
        if length is not None:
            data.append(('01 %s PIC 99 VALUE %d.' % (v('LN'), length), ''))
        ref = '%s(%s:%s)' % (v('X'), v('ST'), v('LN') if length is not None else '')
        cobol = ['MOVE %s TO %s' % (ref, v('Y'))]
        kvs = ['LOADS %s' % v('X'), 'SETVAL 28, %s' % v('ST')]
        if length is not None:
            kvs.append('SETVAL 26, %s' % v('LN'))
        kvs += ['LOADR %s' % v('Y'), 'MOVRS']
        return Case(desc, data, cobol, kvs, [v('Y')])
    return build


FRUITS = ['APL', 'BAN', 'CHE', 'DAT', 'FIG', 'GRA', 'KIW', 'LEM']

TABLES = [
    subscript_move('MOVE E(1)', 5, 3, ['AAA', 'BBB', 'CCC', 'DDD', 'EEE'], 1),
    subscript_move('MOVE E(3)', 5, 3, ['AAA', 'BBB', 'CCC', 'DDD', 'EEE'], 3),
    subscript_move('MOVE E(5): the last', 5, 3, ['AAA', 'BBB', 'CCC', 'DDD', 'EEE'], 5),
    subscript_store('MOVE "ZZ" TO E(2) (binary subscript)', 4, 2, ['11', '22', '33', '44'], 2, '"ZZ"'),
    subscript_store('MOVE "Q" TO E(4): padded', 4, 2, ['11', '22', '33', '44'], 4, '"Q"'),
    two_dim('MOVE M(1, 1)', 1, 1),
    two_dim('MOVE M(2, 3)', 2, 3),
    two_dim('MOVE M(3, 4)', 3, 4),
    numeric_sum('sum of a numeric table in a loop', [12, 5, 300, 7, 99]),
    index_arith('SET index TO, UP BY, DOWN BY'),
    search('SEARCH finds "CHE"', FRUITS, '"CHE"'),
    search('SEARCH finds the first', FRUITS, '"APL"'),
    search('SEARCH finds the last', FRUITS, '"LEM"'),
    search('SEARCH AT END', FRUITS, '"XYZ"'),
    search('SEARCH from occurrence 4 misses an earlier one', FRUITS, '"BAN"', start=4),
    search('SEARCH from occurrence 4 finds a later one', FRUITS, '"KIW"', start=4),
    search_all('SEARCH ALL finds "APL"', FRUITS, '"APL"'),
    search_all('SEARCH ALL finds "DAT"', FRUITS, '"DAT"'),
    search_all('SEARCH ALL finds "FIG"', FRUITS, '"FIG"'),
    search_all('SEARCH ALL finds "LEM"', FRUITS, '"LEM"'),
    search_all('SEARCH ALL misses "CAT" (between)', FRUITS, '"CAT"'),
    search_all('SEARCH ALL misses "AAA" (below)', FRUITS, '"AAA"'),
    search_all('SEARCH ALL misses "ZZZ" (above)', FRUITS, '"ZZZ"'),
    search_all('SEARCH ALL over 1 entry finds it', ['ONE'], '"ONE"'),
    search_all('SEARCH ALL over 1 entry misses', ['ONE'], '"TWO"'),
    search_all('SEARCH ALL numeric key finds 400', [5, 20, 75, 400, 999, 1200, 5000], 400, numeric=True),
    search_all('SEARCH ALL numeric key misses 401', [5, 20, 75, 400, 999, 1200, 5000], 401, numeric=True),
    search_all('SEARCH ALL DESCENDING KEY finds "CHE"', list(reversed(FRUITS)), '"CHE"', descending=True),
    search_all('SEARCH ALL DESCENDING KEY misses "CAT"', list(reversed(FRUITS)), '"CAT"', descending=True),
    refmod('reference modification (3:4)', 'PIC X(10) VALUE "ABCDEFGHIJ"', 3, 4),
    refmod('reference modification (7:)', 'PIC X(10) VALUE "ABCDEFGHIJ"', 7),
    refmod('reference modification (1:1)', 'PIC X(10) VALUE "ABCDEFGHIJ"', 1, 1),
    refmod('reference modification (10:1): the last', 'PIC X(10) VALUE "ABCDEFGHIJ"', 10, 1),
]

ORACLE_TABLES = {'inspect': INSPECT, 'strings': STRINGS + UNSTRINGS, 'tables': TABLES}


# ------------------------------------------------------------------------------- writers
def display_line(names):
    """DISPLAY a b ...: the fields held on a new line, the last one advancing."""
    if len(names) == 1:
        return ['DISPLAY %s' % names[0]]
    code = ['DSPBEGIN 0x42000000']
    for k, name in enumerate(names):
        if k == len(names) - 1:
            code.append('DSPBEGIN 0x06000000')
        code += ['%s %s' % ('LOADSL' if name.startswith('"') else 'LOADS', name), 'DSPEXEC']
    return code


def write_twins(table, builders):
    cases = [b(Namer(n)) for n, b in enumerate(builders, 1)]
    kvs = ['; Statement table "%s": each case shows its result on one line.' % table,
           '; Written by oracle/textops.py; oracle/%s.cbl holds the same statements in COBOL.' % table,
           '.program %s' % table.upper(), '.data',
           '; The characters of the one-step INSPECT: the first bytes of the data area.',
           '01 INSCH PIC X(4).', '01 TMPB PIC 9(4) COMP.']
    cbl = ['*> Statement table "%s", written by textops.py with programs/%s.kvs.' % (table, table),
           'IDENTIFICATION DIVISION.', 'PROGRAM-ID. %s.' % table.upper(), 'DATA DIVISION.',
           'WORKING-STORAGE SECTION.', '01 INSCH PIC X(4).', '01 TMPB PIC 9(4) COMP.']
    for case in cases:
        for line, cobol_suffix in case.data:
            if line == '.':
                kvs[-1] += '.'
                cbl[-1] += '.'
                continue
            kvs.append(line)
            cbl.append(line + cobol_suffix)
    for case in cases:
        for name in case.indexes:
            kvs.append('.index %s' % name)
    kvs.append('.procedure')
    cbl.append('PROCEDURE DIVISION.')
    for case in cases:
        kvs.append('; CASE %s' % case.desc)
        cbl.append('*> CASE %s' % case.desc)
        kvs += ['    ' + s for s in case.kvs]
        cbl += ['    ' + s for s in case.cobol]
        kvs += ['    ' + s for s in display_line(case.shows)]
        cbl.append('    DISPLAY ' + ' '.join(case.shows))
    kvs += ['    STOP RUN', '; PERFORM slots that hold the INSPECT phrase entries.']
    kvs += ['RSV%d: NOP' % k for k in range(1, RESERVED_SLOTS + 1)]
    kvs += ['    ENDRANGE RSV%d' % k for k in range(1, RESERVED_SLOTS + 1)]
    kvs.append('.end')
    cbl.append('    STOP RUN.')
    with open(os.path.join(ROOT, 'programs', 'opcodes', table + '.kvs'), 'w') as f:
        f.write('\n'.join(kvs) + '\n')
    with open(os.path.join(HERE, table + '.cbl'), 'w') as f:
        f.write('\n'.join(cbl) + '\n')
    return cases


# ------------------------------------------------------------------------------- dates
# Each fixed clock (local time; the test runs with TZ=UTC) and the values the date and time
# opcodes give for it, computed here with datetime.
CLOCKS = ['2024030213453025', '2024030300000000', '2024022923595999', '2024123112000000', '1999123123595999',
          '2000010100000001', '2023030107081910', '2100022812000000']

DATE_FORMS = [('DATE', 'YYMMDD'), ('DAY', 'YYDDD'), ('TIME', 'hhmmsscc'), ('DAYOFWEEK', 'd'),
              ('DATE8', 'YYYYMMDD'), ('DAY7', 'YYYYDDD'), ('DATETIME', 'YYYYMMDDhhmmsscc'),
              ('DAYTIME', 'YYYYDDDhhmmsscc')]


def date_values(clock):
    t = datetime.datetime.strptime(clock[:14], '%Y%m%d%H%M%S')
    cc = clock[14:]
    doy = t.timetuple().tm_yday
    hms = t.strftime('%H%M%S') + cc
    return {'DATE': t.strftime('%y%m%d'), 'DAY': '%02d%03d' % (t.year % 100, doy), 'TIME': hms,
            'DAYOFWEEK': str(t.isoweekday()), 'DATE8': t.strftime('%Y%m%d'), 'DAY7': '%04d%03d' % (t.year, doy),
            'DATETIME': t.strftime('%Y%m%d') + hms, 'DAYTIME': '%04d%03d' % (t.year, doy) + hms}


def write_dates():
    """Each form displays its characters (the SendingOperand) and its value (A2) stored in a 9(16)."""
    kvs = ['; The date and time values: each line shows the characters and the value of one form.',
           '; Written by oracle/textops.py; the expected lines come from Python datetime.', '.program DATES',
           '.data', '01 CH PIC X(16).', '01 V PIC 9(16).', '.procedure']
    for form, _ in DATE_FORMS:
        kvs += ['    %s' % form, '    LOADR CH', '    MOVRS', '    STOREA V']
        kvs += ['    ' + s for s in display_line(['CH', '" "', 'V'])]
    kvs += ['    STOP RUN', '.end']
    with open(os.path.join(ROOT, 'programs', 'opcodes', 'dates.kvs'), 'w') as f:
        f.write('\n'.join(kvs) + '\n')


def run_oracle(table):
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, table)
        subprocess.run(['cobc', '-x', '-free', '-O2', '-o', exe, os.path.join(HERE, table + '.cbl')], check=True)
        return subprocess.run([exe], check=True, capture_output=True).stdout


def write_expected():
    out = ['// Expected result lines of the text and table statement tables: the bytes GnuCOBOL',
           '// (cobc -x -free -O2) gives for oracle/<table>.cbl, except the rows marked with why this',
           '// runtime differs; and the date and time lines for fixed clocks, from Python datetime.',
           '// Written by oracle/textops.py expected; do not edit by hand.', '#pragma once', '',
           '#include "tests/engine/interp/statement_table.h"', '']
    for table, builders in ORACLE_TABLES.items():
        cases = [b(Namer(n)) for n, b in enumerate(builders, 1)]
        lines = run_oracle(table).split(b'\n')
        if lines and lines[-1] == b'':
            lines.pop()
        if len(lines) != len(cases):
            sys.exit('%s: %d result lines for %d cases' % (table, len(lines), len(cases)))
        out.append('inline const StatementCase k%sCases[] = {' % table.capitalize())
        for case, line in zip(cases, lines):
            stmt = c_string(' / '.join([case.desc] + case.cobol).encode())
            if case.differs:
                out.append('    // GnuCOBOL gives %s' % c_string(line))
                out.append('    {%s, std::string(%s, %d), %s},' % (stmt, c_string(case.expect.encode()),
                                                                  len(case.expect), c_string(case.differs.encode())))
            else:
                out.append('    {%s, std::string(%s, %d), nullptr},' % (stmt, c_string(line), len(line)))
        out.append('};')
        out.append('')
    out.append('struct DateCase {')
    out.append('  const char* clock;  // ZEP_FIXED_CLOCK')
    out.append('  const char* lines[%d];' % len(DATE_FORMS))
    out.append('};')
    out.append('// Lines of DATES: %s, each as characters and value.' % ', '.join(f for f, _ in DATE_FORMS))
    out.append('inline const DateCase kDateCases[] = {')
    for clock in CLOCKS:
        values = date_values(clock)
        shown = ['"%s %s"' % (values[f].ljust(16), values[f].rjust(16, '0')) for f, _ in DATE_FORMS]
        out.append('    {"%s", {%s}},' % (clock, ', '.join(shown)))
    out.append('};')
    out.append('')
    with open(os.path.join(ROOT, 'textops_tables.h'), 'w') as f:
        f.write('\n'.join(out))


if __name__ == '__main__':
    if len(sys.argv) != 2 or sys.argv[1] not in ('twins', 'expected'):
        sys.exit('usage: textops.py twins|expected')
    if sys.argv[1] == 'twins':
        for table, builders in ORACLE_TABLES.items():
            write_twins(table, builders)
        write_dates()
    else:
        write_expected()
