#!/usr/bin/env python3
"""Statement tables: each case is a few COBOL statements over items of its own and one result line.

  statements.py twins      writes programs/<table>.kvs (assembler text, built into the tests) and
                           oracle/<table>.cbl (the same statements in COBOL)
  statements.py expected   compiles each oracle/<table>.cbl with cobc -x -O2, runs it and writes
                           statement_tables.h: per case its statement and the result line's bytes

A case whose result deliberately differs from GnuCOBOL carries `differs` (why) and `expect` (the
bytes this runtime must give); `expected` keeps those and prints what GnuCOBOL gave beside them.
The result line of a case holds the bytes of its receiving group (so binary and packed bytes show
as they are stored); cases with a size clause begin the line with "S" (size error) or "-".
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


class Case:
    def __init__(self, desc, data, stmts, shows, size=None, differs=None, expect=None, kvs_stmts=None):
        self.kvs_stmts = kvs_stmts  # the assembler's statements when they differ from COBOL's
        self.desc = desc
        self.data = data      # [(name, clauses)] items of the case; receivers: (name, clauses, 'R')
        self.stmts = stmts    # COBOL-like statement lines (kvasm macros take the same words)
        self.shows = shows    # names displayed on the result line, in order
        self.size = size      # None, or the label-free size clause: the statement gets ON SIZE ERROR
        self.differs = differs
        self.expect = expect


def mv(desc, src, dst, differs=None, expect=None):
    """MOVE S TO D: src and dst are clause strings; a src in quotes or a figurative is a literal."""
    data = []
    if src.startswith('"') or (src.upper().split() or [''])[0] in ('ALL', 'SPACE', 'SPACES', 'ZERO', 'ZEROS', 'ZEROES',
                                                       'HIGH-VALUE', 'HIGH-VALUES', 'LOW-VALUE', 'LOW-VALUES',
                                                       'QUOTE', 'QUOTES'):
        source = src
    else:
        data.append(('S', src))
        source = 'S'
    data.append(('D', dst, 'R'))
    return Case(desc, data, ['MOVE %s TO D' % source], ['D'], differs=differs, expect=expect)


# ------------------------------------------------------------------------------- MOVE cases
MOVES = [
    # alphanumeric and alphabetic receivers
    mv('X(3) "ABC" to X(5): space padded', 'PIC X(3) VALUE "ABC"', 'PIC X(5)'),
    mv('X(5) "ABCDE" to X(3): cut on the right', 'PIC X(5) VALUE "ABCDE"', 'PIC X(3)'),
    mv('X(3) to X(5) JUSTIFIED RIGHT', 'PIC X(3) VALUE "ABC"', 'PIC X(5) JUSTIFIED RIGHT'),
    mv('X(5) to X(3) JUSTIFIED RIGHT: loses the left', 'PIC X(5) VALUE "ABCDE"', 'PIC X(3) JUSTIFIED RIGHT'),
    mv('A(4) to A(6)', 'PIC A(4) VALUE "WXYZ"', 'PIC A(6)'),
    mv('literal to A(3)', '"QRSTU"', 'PIC A(3)'),
    mv('literal to X(4)', '"HI"', 'PIC X(4)'),
    mv('SPACES to X(4)', 'SPACES', 'PIC X(4) VALUE "ABCD"'),
    mv('ZERO to X(4)', 'ZERO', 'PIC X(4)'),
    mv('HIGH-VALUES to X(2)', 'HIGH-VALUES', 'PIC X(2)'),
    mv('LOW-VALUES to X(2)', 'LOW-VALUES', 'PIC X(2) VALUE "AB"'),
    mv('QUOTES to X(3)', 'QUOTES', 'PIC X(3)'),
    mv('ALL "AB" to X(5)', 'ALL "AB"', 'PIC X(5)'),
    mv('ALL "XYZ" to X(2)', 'ALL "XYZ"', 'PIC X(2)'),
    mv('ALL "7" to X(3)', 'ALL "7"', 'PIC X(3)'),
    # numeric to alphanumeric: the digits without the sign
    mv('9(3) 42 to X(5)', 'PIC 9(3) VALUE 42', 'PIC X(5)'),
    mv('S9(3) -42 to X(5): no sign', 'PIC S9(3) VALUE -42', 'PIC X(5)'),
    mv('S9(5) COMP-3 -1234 to X(6)', 'PIC S9(5) COMP-3 VALUE -1234', 'PIC X(6)'),
    mv('9(4) COMP 77 to X(4)', 'PIC 9(4) COMP VALUE 77', 'PIC X(4)'),
    mv('9(5) 12345 to X(3): cut on the right', 'PIC 9(5) VALUE 12345', 'PIC X(3)'),
    mv('9(3) 7 to X(5) JUSTIFIED', 'PIC 9(3) VALUE 7', 'PIC X(5) JUSTIFIED RIGHT'),
    # alphanumeric to numeric: read as an unsigned integer
    mv('X(3) "123" to 9(5)', 'PIC X(3) VALUE "123"', 'PIC 9(5)'),
    mv('X(5) "12345" to 9(3): high-order cut', 'PIC X(5) VALUE "12345"', 'PIC 9(3)'),
    mv('X(4) "0042" to S9(5) COMP-3', 'PIC X(4) VALUE "0042"', 'PIC S9(5) COMP-3'),
    mv('literal "95" to 9(4) COMP', '"95"', 'PIC 9(4) COMP'),
    mv('ZERO to 9(3)V9', 'ZERO', 'PIC 9(3)V9 VALUE 12.5'),
    mv('ZERO to S9(3) COMP-3', 'ZERO', 'PIC S9(3) COMP-3 VALUE -7'),
    # numeric display to numeric
    mv('9(3) to 9(5)', 'PIC 9(3) VALUE 123', 'PIC 9(5)'),
    mv('9(5) to 9(3): high-order truncation', 'PIC 9(5) VALUE 12345', 'PIC 9(3)'),
    mv('9(3)V99 to 9(2)V9: truncation both sides', 'PIC 9(3)V99 VALUE 123.45', 'PIC 9(2)V9'),
    mv('9V9(3) to 9(3)V9(4)', 'PIC 9V9(3) VALUE 1.234', 'PIC 9(3)V9(4)'),
    mv('S9(3) -12 to 9(3): the magnitude', 'PIC S9(3) VALUE -12', 'PIC 9(3)'),
    mv('S9(3) -12 to S9(3) SIGN LEADING SEPARATE', 'PIC S9(3) VALUE -12', 'PIC S9(3) SIGN LEADING SEPARATE'),
    mv('S9(3) -12 to S9(4) SIGN TRAILING SEPARATE', 'PIC S9(3) VALUE -12', 'PIC S9(4) SIGN TRAILING SEPARATE'),
    mv('9(3) 12 to S9(3) SIGN LEADING SEPARATE: plus', 'PIC 9(3) VALUE 12', 'PIC S9(3) SIGN LEADING SEPARATE'),
    mv('S9(3) LEADING SEPARATE -5 to S9(3) TRAILING SEPARATE', 'PIC S9(3) SIGN LEADING SEPARATE VALUE -5',
       'PIC S9(3) SIGN TRAILING SEPARATE'),
    mv('S9(3) -12 to S9(3) trailing overpunch', 'PIC S9(3) VALUE -12', 'PIC S9(3)',
       differs='a negative overpunch is "}" and "J"-"R" here; GnuCOBOL writes 0x70-0x79', expect='01K'),
    mv('S9(3) +12 to S9(3) trailing overpunch', 'PIC S9(3) VALUE 12', 'PIC S9(3)',
       differs='a positive overpunch is "{" and "A"-"I" here; GnuCOBOL keeps the digit', expect='01B'),
    mv('S9(3) -120 to S9(3) SIGN LEADING overpunch', 'PIC S9(3) VALUE -120', 'PIC S9(3) SIGN LEADING',
       differs='a negative leading overpunch is "J"-"R" here; GnuCOBOL writes 0x70-0x79', expect='J20'),
    # P scaling
    mv('99PP 4500 to 9(5)', 'PIC 99PP VALUE 4500', 'PIC 9(5)'),
    mv('9(5) 12345 to 99PP', 'PIC 9(5) VALUE 12345', 'PIC 99PP'),
    mv('PP99 .0012 to 9V9(4)', 'PIC PP99 VALUE .0012', 'PIC 9V9(4)'),
    mv('9V9(4) 1.0067 to VPP99', 'PIC 9V9(4) VALUE 1.0067', 'PIC VPP99'),
    # packed
    mv('S9(3) -12 to S9(5) COMP-3', 'PIC S9(3) VALUE -12', 'PIC S9(5) COMP-3'),
    mv('S9(5) COMP-3 -123 to 9(4) COMP-3: no sign nibble F', 'PIC S9(5) COMP-3 VALUE -123', 'PIC 9(4) COMP-3'),
    mv('S9(7)V99 COMP-3 to S9(3)V9 COMP-3', 'PIC S9(7)V99 COMP-3 VALUE -1234567.89', 'PIC S9(3)V9 COMP-3'),
    mv('S9(3)V9 COMP-3 -12.3 to S9(3) SIGN TRAILING SEPARATE', 'PIC S9(3)V9 COMP-3 VALUE -12.3',
       'PIC S9(3) SIGN TRAILING SEPARATE'),
    mv('S9(18) COMP-3 to S9(18) display', 'PIC S9(18) COMP-3 VALUE -123456789012345678',
       'PIC S9(18) SIGN LEADING SEPARATE'),
    # binary
    mv('S9(4) COMP -300 to S9(9) COMP', 'PIC S9(4) COMP VALUE -300', 'PIC S9(9) COMP'),
    mv('S9(9) COMP 123456 to S9(4) COMP: truncated to 4 digits', 'PIC S9(9) COMP VALUE 123456', 'PIC S9(4) COMP'),
    mv('S9(9) COMP -12345 to S9(4) COMP-5: native, not truncated', 'PIC S9(9) COMP VALUE -12345',
       'PIC S9(4) COMP-5'),
    mv('9(3)V99 display to S9(5)V9 COMP', 'PIC 9(3)V99 VALUE 321.98', 'PIC S9(5)V9 COMP'),
    mv('S9(5)V9 COMP-3 to S9(7) COMP', 'PIC S9(5)V9 COMP-3 VALUE -4321.7', 'PIC S9(7) COMP'),
    mv('S9(4) COMP -2 to 9(4) COMP: the magnitude', 'PIC S9(4) COMP VALUE -2', 'PIC 9(4) COMP'),
    mv('S9(18) COMP to S9(18) COMP-3', 'PIC S9(18) COMP VALUE -987654321098765432', 'PIC S9(18) COMP-3'),
    mv('9(4) COMP 1234 to S9(3)V99 display', 'PIC 9(4) COMP VALUE 1234', 'PIC S9(3)V99 SIGN TRAILING SEPARATE'),
    # numeric edited
    mv('ZZ9.99 with 1.5', 'PIC 9(3)V99 VALUE 1.5', 'PIC ZZ9.99'),
    mv('ZZ9.99 with 0', 'PIC 9(3)V99 VALUE 0', 'PIC ZZ9.99'),
    mv('ZZZ.ZZ with 0', 'PIC 9(3)V99 VALUE 0', 'PIC ZZZ.ZZ'),
    mv('ZZZZ with 0', 'PIC 9(4) VALUE 0', 'PIC ZZZZ'),
    mv('***9 with 0', 'PIC 9(4) VALUE 0', 'PIC ***9'),
    mv('***9.99 with 12.3', 'PIC 9(4)V99 VALUE 12.3', 'PIC ***9.99'),
    mv('$$$9 with 5', 'PIC 9(3) VALUE 5', 'PIC $$$9'),
    mv('$$$9 with 123', 'PIC 9(3) VALUE 123', 'PIC $$$9'),
    mv('$9(3) with 42', 'PIC 9(3) VALUE 42', 'PIC $9(3)'),
    mv('Z,ZZ9 with 1234', 'PIC 9(4) VALUE 1234', 'PIC Z,ZZ9'),
    mv('Z,ZZ9 with 12', 'PIC 9(4) VALUE 12', 'PIC Z,ZZ9'),
    mv('$$,$$9.99 with 12.5', 'PIC 9(4)V99 VALUE 12.5', 'PIC $$,$$9.99'),
    mv('$$,$$9.99 with 1234.5', 'PIC 9(4)V99 VALUE 1234.5', 'PIC $$,$$9.99'),
    mv('**,**9 with 7', 'PIC 9(5) VALUE 7', 'PIC **,**9'),
    mv('+++9 with -12', 'PIC S9(3) VALUE -12', 'PIC +++9'),
    mv('+++9 with 12', 'PIC S9(3) VALUE 12', 'PIC +++9'),
    mv('---9 with -5', 'PIC S9(3) VALUE -5', 'PIC ---9'),
    mv('---9 with 5', 'PIC S9(3) VALUE 5', 'PIC ---9'),
    mv('-9(3) with -7', 'PIC S9(3) VALUE -7', 'PIC -9(3)'),
    mv('9(3)- with -7', 'PIC S9(3) VALUE -7', 'PIC 9(3)-'),
    mv('9(3)+ with 7', 'PIC S9(3) VALUE 7', 'PIC 9(3)+'),
    mv('+9(3) with -7', 'PIC S9(3) VALUE -7', 'PIC +9(3)'),
    mv('999CR with -5', 'PIC S9(3) VALUE -5', 'PIC 999CR'),
    mv('999CR with 5', 'PIC S9(3) VALUE 5', 'PIC 999CR'),
    mv('999DB with -5', 'PIC S9(3) VALUE -5', 'PIC 999DB'),
    mv('ZZ9.99DB with -1.25', 'PIC S9(3)V99 VALUE -1.25', 'PIC ZZ9.99DB'),
    mv('99/99/99 with 123456', 'PIC 9(6) VALUE 123456', 'PIC 99/99/99'),
    mv('99B99 with 1234', 'PIC 9(4) VALUE 1234', 'PIC 99B99'),
    mv('9900 with 12', 'PIC 9(2) VALUE 12', 'PIC 9900'),
    mv('ZZZ9 BLANK WHEN ZERO with 0', 'PIC 9(4) VALUE 0', 'PIC ZZZ9 BLANK WHEN ZERO'),
    mv('ZZZ9 BLANK WHEN ZERO with 3', 'PIC 9(4) VALUE 3', 'PIC ZZZ9 BLANK WHEN ZERO'),
    mv('Z9.9 with 123.45: truncation both sides', 'PIC 9(3)V99 VALUE 123.45', 'PIC Z9.9'),
    mv('ZZ9 from packed -17', 'PIC S9(3) COMP-3 VALUE -17', 'PIC ZZ9'),
    mv('--9.9 from binary -75 (S9(3)V9)', 'PIC S9(3)V9 COMP VALUE -7.5', 'PIC --9.9'),
    mv('+,+++,++9.99 with -1234.5', 'PIC S9(6)V99 VALUE -1234.5', 'PIC +,+++,++9.99'),
    mv('$***,**9.99 with 42.1', 'PIC 9(6)V99 VALUE 42.1', 'PIC $***,**9.99'),
    mv('Z(4)9.9(2)CR with 0', 'PIC S9(5)V99 VALUE 0', 'PIC Z(4)9.9(2)CR'),
    mv('-(5)9 with -0: no sign', 'PIC S9(6) VALUE 0', 'PIC -(5)9'),
    mv('ZZ9 from 99PP 4500: high-order cut', 'PIC 99PP VALUE 4500', 'PIC ZZ9'),
    mv('edited to edited: ZZ9.99 "  1.50" to $$9.9', 'PIC ZZ9.99 VALUE "  1.50"', 'PIC $$9.9'),
    # native binary
    mv('9(4) COMP-5 to 9(9) COMP-5', 'PIC 9(4) COMP-5 VALUE 4660', 'PIC 9(9) COMP-5'),
    mv('S9(9) COMP-5 -2 to 9(4) display', 'PIC S9(9) COMP-5 VALUE -2', 'PIC 9(4)'),
    mv('S9(3)V99 display to S9(5)V99 COMP-5', 'PIC S9(3)V99 VALUE -1.05', 'PIC S9(5)V99 COMP-5'),
    # numeric edited to numeric (de-editing) and to alphanumeric
    mv('de-edit $$,$$9.99 "$1,234.50" to 9(4)V99', 'PIC $$,$$9.99 VALUE "$1,234.50"', 'PIC 9(4)V99'),
    mv('de-edit ZZ9.99- " 12.50-" to S9(3)V99 TRAILING SEPARATE', 'PIC ZZ9.99- VALUE " 12.50-"',
       'PIC S9(3)V99 SIGN TRAILING SEPARATE'),
    mv('ZZ9.99 "  1.50" to X(6): the characters', 'PIC ZZ9.99 VALUE "  1.50"', 'PIC X(6)'),
    # alphanumeric edited
    mv('"ABCD" to XX/XX', '"ABCD"', 'PIC XX/XX'),
    mv('"AB" to XX/XX: spaces after the data', '"AB"', 'PIC XX/XX'),
    mv('"ABCDEF" to XBXB0X', '"ABCDEF"', 'PIC XBXB0X'),
    mv('X(4) to AABAA', 'PIC X(4) VALUE "WXYZ"', 'PIC AABAA'),
    mv('SPACES to XX/XX', 'SPACES', 'PIC XX/XX'),
    mv('ALL "Q" to XX0XX', 'ALL "Q"', 'PIC XX0XX',
       differs='an edited move of ALL fills the data positions only; GnuCOBOL overwrites the insertions',
       expect='QQ0QQ'),
    mv('ZZZ.ZZ with .05', 'PIC 9(3)V99 VALUE .05', 'PIC ZZZ.ZZ'),
    mv('***.** with 0', 'PIC 9(3)V99 VALUE 0', 'PIC ***.**'),
    mv('ZZ,ZZ9 with 12345', 'PIC 9(5) VALUE 12345', 'PIC ZZ,ZZ9'),
    mv('ZZ,ZZ9 with 45', 'PIC 9(5) VALUE 45', 'PIC ZZ,ZZ9'),
    mv('$$,$$$.99 with 0', 'PIC 9(4)V99 VALUE 0', 'PIC $$,$$$.99'),
    # group moves
    mv('group to X(7): bytes, padded', '', 'PIC X(7)'),
    mv('X(4) to group: bytes, padded', 'PIC X(4) VALUE "ABCD"', ''),
    mv('SPACES to group with a binary field', 'SPACES', ''),
    mv('S9(3) LEADING SEPARATE -42 to group: the bytes', 'PIC S9(3) SIGN LEADING SEPARATE VALUE -42', ''),
    mv('S9(3) COMP-3 -42 to group: the bytes', 'PIC S9(3) COMP-3 VALUE -42', ''),
    mv('A(4) to X(6)', 'PIC A(4) VALUE "WXYZ"', 'PIC X(6)'),
    mv('XX/XX "AB/CD" to X(6): the characters', 'PIC XX/XX VALUE "AB/CD"', 'PIC X(6)'),
    mv('S9(3) LEADING SEPARATE -42 to S9(5) COMP-3', 'PIC S9(3) SIGN LEADING SEPARATE VALUE -42',
       'PIC S9(5) COMP-3'),
    mv('group to group, shorter', '', ''),
]

# The group rows need group items: source and receiver clauses with subordinate items.
GROUP_SOURCE = [('S1', 'PIC X(3) VALUE "XYZ"'), ('S2', 'PIC 9(2) VALUE 12')]
GROUP_RECEIVER = [('D1', 'PIC X(2)'), ('D2', 'PIC 9(4) COMP VALUE 258'), ('D3', 'PIC X(2)')]


def fix_group_rows():
    for c in MOVES:
        if c.desc == 'group to X(7): bytes, padded':
            c.data = [('S', GROUP_SOURCE), ('D', 'PIC X(7)', 'R')]
        elif c.desc == 'X(4) to group: bytes, padded':
            c.data = [('S', 'PIC X(4) VALUE "ABCD"'), ('D', GROUP_RECEIVER, 'R')]
        elif c.desc == 'SPACES to group with a binary field':
            c.data = [('D', GROUP_RECEIVER, 'R')]
        elif c.desc.endswith('to group: the bytes'):
            c.data = [c.data[0], ('D', [('D1', 'PIC X(5)')], 'R')]
        elif c.desc == 'group to group, shorter':
            c.data = [('S', GROUP_SOURCE), ('D', [('D1', 'PIC X(2)'), ('D2', 'PIC X(1)')], 'R')]


fix_group_rows()



# ------------------------------------------------------------------------------- comparisons
def operand(clause, name, data):
    """A literal or figurative stays as written; a clause declares item `name`."""
    words = clause.upper().split()
    if clause.startswith('"') or (words and words[0] in FIGURATIVES):
        return clause
    data.append((name, clause))
    return name


FIGURATIVES = ('ALL', 'SPACE', 'SPACES', 'ZERO', 'ZEROS', 'ZEROES', 'HIGH-VALUE', 'HIGH-VALUES', 'LOW-VALUE',
               'LOW-VALUES', 'QUOTE', 'QUOTES')


def cmp(desc, a, b, differs=None, expect=None):
    """Three-way comparison of a with b: the line shows LT, EQ or GT."""
    data = []
    x = operand(a, 'A', data) if not isinstance(a, list) else (data.append(('A', a)) or 'A')
    y = operand(b, 'B', data) if not isinstance(b, list) else (data.append(('B', b)) or 'B')
    cobol = ['IF %s < %s DISPLAY "LT" ELSE IF %s = %s DISPLAY "EQ" ELSE DISPLAY "GT" END-IF END-IF' % (x, y, x, y)]
    kvs = ['IF %s < %s ELSE #1' % (x, y), 'DISPLAY "LT"', 'BR #3',
           '#1: IF %s = %s ELSE #2' % (x, y), 'DISPLAY "EQ"', 'BR #3', '#2: DISPLAY "GT"', '#3: NOP']
    return Case(desc, data, cobol, [], differs=differs, expect=expect, kvs_stmts=kvs)


def cond(desc, items, condition):
    """A condition over the case's items: the line shows T or F."""
    data = list(items)
    cobol = ['IF %s DISPLAY "T" ELSE DISPLAY "F" END-IF' % condition]
    kvs = ['IF %s ELSE #1' % condition, 'DISPLAY "T"', 'BR #2', '#1: DISPLAY "F"', '#2: NOP']
    return Case(desc, data, cobol, [], kvs_stmts=kvs)


GROUP_AB = [('G1', 'PIC X(3) VALUE "XYZ"'), ('G2', 'PIC 9(2) VALUE 12')]

COMPARES = [
    # alphanumeric, with space padding of the shorter operand
    cmp('X(2) "AB" with X(5) "AB"', 'PIC X(2) VALUE "AB"', 'PIC X(5) VALUE "AB"'),
    cmp('X(2) "AB" with X(3) "ABC"', 'PIC X(2) VALUE "AB"', 'PIC X(3) VALUE "ABC"'),
    cmp('X(3) "ABD" with X(3) "ABC"', 'PIC X(3) VALUE "ABD"', 'PIC X(3) VALUE "ABC"'),
    cmp('X(4) "AB" + low-value byte with X(2) "AB"', 'PIC X(4) VALUE X"41420000"', 'PIC X(2) VALUE "AB"'),
    cmp('X(3) "abc" with X(3) "ABC"', 'PIC X(3) VALUE "abc"', 'PIC X(3) VALUE "ABC"'),
    cmp('X(1) "9" with X(1) "A"', 'PIC X VALUE "9"', 'PIC X VALUE "A"'),
    cmp('X(5) "AB" with literal "AB"', 'PIC X(5) VALUE "AB"', '"AB"'),
    cmp('X(5) "ABC" with literal "ABCD"', 'PIC X(5) VALUE "ABC"', '"ABCD"'),
    cmp('A(3) "XYZ" with X(4) "XYZ "', 'PIC A(3) VALUE "XYZ"', 'PIC X(4) VALUE "XYZ"'),
    cmp('X(3) spaces with SPACE', 'PIC X(3) VALUE SPACES', 'SPACE'),
    cmp('X(3) "A  " with SPACES', 'PIC X(3) VALUE "A"', 'SPACES'),
    cmp('X(3) "000" with ZERO', 'PIC X(3) VALUE "000"', 'ZERO'),
    cmp('X(2) with HIGH-VALUES', 'PIC X(2) VALUE "ZZ"', 'HIGH-VALUES'),
    cmp('X(2) with LOW-VALUES', 'PIC X(2) VALUE "AA"', 'LOW-VALUES'),
    cmp('X(4) "ABAB" with ALL "AB"', 'PIC X(4) VALUE "ABAB"', 'ALL "AB"'),
    cmp('X(5) "ABABA" with ALL "AB"', 'PIC X(5) VALUE "ABABA"', 'ALL "AB"'),
    cmp('X(4) "ABAC" with ALL "AB"', 'PIC X(4) VALUE "ABAC"', 'ALL "AB"'),
    cmp('X(3) "AAA" with ALL "A"', 'PIC X(3) VALUE "AAA"', 'ALL "A"'),
    # groups compare as alphanumeric
    cmp('group "XYZ12" with X(7) "XYZ12"', GROUP_AB, 'PIC X(7) VALUE "XYZ12"'),
    cmp('group "XYZ12" with literal "XYZ13"', GROUP_AB, '"XYZ13"'),
    cmp('X(4) "XYZ1" with group "XYZ12"', 'PIC X(4) VALUE "XYZ1"', GROUP_AB),
    # numeric, across usages and scales
    cmp('9(3) 42 with 9(5) 42', 'PIC 9(3) VALUE 42', 'PIC 9(5) VALUE 42'),
    cmp('9V9 1.5 with 9V99 1.50', 'PIC 9V9 VALUE 1.5', 'PIC 9V99 VALUE 1.50'),
    cmp('9V9 1.5 with 9V99 1.49', 'PIC 9V9 VALUE 1.5', 'PIC 9V99 VALUE 1.49'),
    cmp('S9(3) -5 with 9(3) 3', 'PIC S9(3) VALUE -5', 'PIC 9(3) VALUE 3'),
    cmp('S9(3) -5 with S9(3) -7', 'PIC S9(3) VALUE -5', 'PIC S9(3) VALUE -7'),
    cmp('S9(3) COMP-3 -12 with S9(3) display -12', 'PIC S9(3) COMP-3 VALUE -12', 'PIC S9(3) VALUE -12'),
    cmp('S9(5) COMP-3 100 with S9(4) COMP 99', 'PIC S9(5) COMP-3 VALUE 100', 'PIC S9(4) COMP VALUE 99'),
    cmp('S9(4) COMP 99 with S9(5) COMP-3 100', 'PIC S9(4) COMP VALUE 99', 'PIC S9(5) COMP-3 VALUE 100'),
    cmp('S9(4) COMP -1 with 9(2) display 0', 'PIC S9(4) COMP VALUE -1', 'PIC 9(2) VALUE 0'),
    cmp('9(3) display 250 with S9(9) COMP 250', 'PIC 9(3) VALUE 250', 'PIC S9(9) COMP VALUE 250'),
    cmp('S9(4) COMP-5 -300 with S9(4) COMP -301', 'PIC S9(4) COMP-5 VALUE -300', 'PIC S9(4) COMP VALUE -301'),
    cmp('99PP 4500 with 9(4) 4500', 'PIC 99PP VALUE 4500', 'PIC 9(4) VALUE 4500'),
    cmp('PP99 .0012 with 9V9(4) .0013', 'PIC PP99 VALUE .0012', 'PIC 9V9(4) VALUE .0013'),
    cmp('S9(18) COMP-3 with S9(18) COMP one apart', 'PIC S9(18) COMP-3 VALUE 123456789012345678',
        'PIC S9(18) COMP VALUE 123456789012345677'),
    cmp('S9(3) -0 packed with ZERO', 'PIC S9(3) COMP-3 VALUE 0', 'ZERO'),
    cmp('S9(3) -5 with ZERO', 'PIC S9(3) VALUE -5', 'ZERO'),
    cmp('9(3) COMP 7 with ZERO', 'PIC 9(4) COMP VALUE 7', 'ZERO'),
    # numeric with alphanumeric: the numeric item's digits
    cmp('9(3) 42 with X(3) "042"', 'PIC 9(3) VALUE 42', 'PIC X(3) VALUE "042"'),
    cmp('9(3) 42 with X(3) "42"', 'PIC 9(3) VALUE 42', 'PIC X(3) VALUE "42"'),
    cmp('X(4) "0042" with 9(3) 42', 'PIC X(4) VALUE "0042"', 'PIC 9(3) VALUE 42'),
    cmp('9(3) 42 with literal "042"', 'PIC 9(3) VALUE 42', '"042"'),
    cmp('S9(3) -42 packed with X(3) "042"', 'PIC S9(3) COMP-3 VALUE -42', 'PIC X(3) VALUE "042"'),
    cmp('ZZ9.99 "  1.50" with X(6) "  1.50": as characters', 'PIC ZZ9.99 VALUE "  1.50"',
        'PIC X(6) VALUE "  1.50"'),
    cmp('9(4) COMP-5 300 with S9(3) COMP-3 300', 'PIC 9(4) COMP-5 VALUE 300', 'PIC S9(3) COMP-3 VALUE 300'),
    cmp('9V9 display 0.5 with 9(3) COMP 0', 'PIC 9V9 VALUE 0.5', 'PIC 9(4) COMP VALUE 0'),
    # the other relations, sign and class conditions
    cond('9(3) 5 >= 9(3) 5', [('A', 'PIC 9(3) VALUE 5'), ('B', 'PIC 9(3) VALUE 5')], 'A >= B'),
    cond('9(3) 5 <= 9(3) 4', [('A', 'PIC 9(3) VALUE 5'), ('B', 'PIC 9(3) VALUE 4')], 'A <= B'),
    cond('X(2) "AB" NOT = "AB"', [('A', 'PIC X(2) VALUE "AB"')], 'A NOT = "AB"'),
    cond('X(2) "AB" NOT < "AA"', [('A', 'PIC X(2) VALUE "AB"')], 'A NOT < "AA"'),
    cond('S9(3) COMP-3 -1 NEGATIVE', [('A', 'PIC S9(3) COMP-3 VALUE -1')], 'A NEGATIVE'),
    cond('S9(3) 0 POSITIVE', [('A', 'PIC S9(3) VALUE 0')], 'A POSITIVE'),
    cond('S9(4) COMP 0 ZERO', [('A', 'PIC S9(4) COMP VALUE 0')], 'A ZERO'),
    cond('S9(3) 2 NOT NEGATIVE', [('A', 'PIC S9(3) VALUE 2')], 'A NOT NEGATIVE'),
    cond('X(3) "123" NUMERIC', [('A', 'PIC X(3) VALUE "123"')], 'A NUMERIC'),
    cond('X(3) "12A" NUMERIC', [('A', 'PIC X(3) VALUE "12A"')], 'A NUMERIC'),
    cond('X(3) "1 3" NOT NUMERIC', [('A', 'PIC X(3) VALUE "1 3"')], 'A NOT NUMERIC'),
    cond('S9(3) COMP-3 NUMERIC', [('A', 'PIC S9(3) COMP-3 VALUE -12')], 'A NUMERIC'),
]

# The program collating sequence: the built-in table, in which a letter's weight is its EBCDIC
# code (lower case below upper case below digits).
COLLATED = [
    cmp('X "a" with X "A" (EBCDIC order)', 'PIC X VALUE "a"', 'PIC X VALUE "A"'),
    cmp('X "A" with X "9" (EBCDIC order)', 'PIC X VALUE "A"', 'PIC X VALUE "9"'),
    cmp('X(3) "AB9" with X(3) "ABA" (EBCDIC order)', 'PIC X(3) VALUE "AB9"', 'PIC X(3) VALUE "ABA"'),
    cmp('X(2) "z " with X(1) "z" (padding)', 'PIC X(2) VALUE "z"', 'PIC X VALUE "z"'),
    cmp('X(2) "AB" with literal "Ab" (EBCDIC order)', 'PIC X(2) VALUE "AB"', '"Ab"'),
    cmp('X(2) "A1" with ALL "A" (EBCDIC order)', 'PIC X(2) VALUE "A1"', 'ALL "A"'),
    cmp('9(3) 5 with 9(3) 12: numbers keep their order', 'PIC 9(3) VALUE 5', 'PIC 9(3) VALUE 12'),
]



# ------------------------------------------------------------------------------- arithmetic
def ar(desc, items, receivers, stmt, size=False, differs=None, expect=None):
    """An arithmetic statement over items (name, clauses) with receivers shown as one group; with
    size, the statement gets ON SIZE ERROR and the line begins with S (size error) or -."""
    data = list(items) + [('D', receivers, 'R')]
    if not size:
        return Case(desc, data, [stmt], ['D'], differs=differs, expect=expect)
    data[-1] = ('D', [('F', 'PIC X VALUE "-"')] + receivers, 'R')
    verb = stmt.split()[0]
    cobol = ['%s ON SIZE ERROR MOVE "S" TO F END-%s' % (stmt, verb)]
    kvs = ['%s NOSIZE #1' % stmt, 'MOVE "S" TO F', '#1: NOP']
    return Case(desc, data, cobol, ['D'], differs=differs, expect=expect, kvs_stmts=kvs)


def one(clauses):
    return [('X', clauses)]


ARITH = [
    # ADD
    ar('ADD display to display', [('A', 'PIC 9(3) VALUE 125')], one('PIC 9(3)V9 VALUE 12.3'), 'ADD A TO X'),
    ar('ADD packed to packed', [('A', 'PIC S9(5) COMP-3 VALUE -250')], one('PIC S9(5) COMP-3 VALUE 100'),
       'ADD A TO X'),
    ar('ADD binary to binary (in place)', [('A', 'PIC S9(4) COMP VALUE 300')], one('PIC S9(4) COMP VALUE -1000'),
       'ADD A TO X'),
    ar('ADD binary to unsigned binary going negative', [('A', 'PIC S9(4) COMP VALUE -30')],
       one('PIC 9(4) COMP VALUE 10'), 'ADD A TO X'),
    ar('ADD display to packed', [('A', 'PIC 9V99 VALUE 1.25')], one('PIC S9(3)V9 COMP-3 VALUE 2.5'),
       'ADD A TO X'),
    ar('ADD packed to binary', [('A', 'PIC S9(3)V9 COMP-3 VALUE -1.5')], one('PIC S9(4)V9 COMP VALUE 10'),
       'ADD A TO X'),
    ar('ADD binary to display', [('A', 'PIC S9(9) COMP VALUE 123456')],
       one('PIC S9(7) SIGN LEADING SEPARATE VALUE -6'), 'ADD A TO X'),
    ar('ADD A B TO X', [('A', 'PIC 9(2) VALUE 11'), ('B', 'PIC S9(3) COMP-3 VALUE 22')],
       one('PIC 9(4) COMP VALUE 33'), 'ADD A B TO X'),
    ar('ADD A TO B GIVING X', [('A', 'PIC 9(2) VALUE 11'), ('B', 'PIC 9(2) VALUE 95')], one('PIC 9(3)'),
       'ADD A TO B GIVING X'),
    ar('ADD GIVING ROUNDED 2.45 into 9V9', [('A', 'PIC 9V99 VALUE 1.25'), ('B', 'PIC 9V99 VALUE 1.20')],
       one('PIC 9V9'), 'ADD A B GIVING X ROUNDED'),
    ar('ADD GIVING ROUNDED -2.45 into S9V9: away from zero', [('A', 'PIC S9V99 VALUE -1.25'),
                                                              ('B', 'PIC S9V99 VALUE -1.20')],
       one('PIC S9V9 SIGN TRAILING SEPARATE'), 'ADD A B GIVING X ROUNDED'),
    ar('ADD GIVING truncates 2.49 into 9V9', [('A', 'PIC 9V99 VALUE 1.29'), ('B', 'PIC 9V99 VALUE 1.20')],
       one('PIC 9V9'), 'ADD A B GIVING X'),
    ar('ADD 1 TO 999 ON SIZE ERROR: unchanged', [('A', 'PIC 9 VALUE 1')], one('PIC 9(3) VALUE 999'),
       'ADD A TO X', size=True),
    ar('ADD 1 TO 998 ON SIZE ERROR: fits', [('A', 'PIC 9 VALUE 1')], one('PIC 9(3) VALUE 998'),
       'ADD A TO X', size=True),
    ar('ADD 1 TO 999 without size test: high-order cut', [('A', 'PIC 9 VALUE 1')], one('PIC 9(3) VALUE 999'),
       'ADD A TO X'),
    ar('ADD to packed 99 ON SIZE ERROR', [('A', 'PIC S9(3) COMP-3 VALUE 5')], one('PIC S99 COMP-3 VALUE 97'),
       'ADD A TO X', size=True),
    ar('ADD to binary 9999 ON SIZE ERROR', [('A', 'PIC S9(4) COMP VALUE 1')], one('PIC S9(4) COMP VALUE 9999'),
       'ADD A TO X', size=True),
    ar('ADD to binary 9999 in place without size test', [('A', 'PIC S9(4) COMP VALUE 1')],
       one('PIC S9(4) COMP VALUE 9999'), 'ADD A TO X',
       differs='the in-place ADD into a binary item is modulo 2^16 and keeps 10000; GnuCOBOL cuts to 4 digits',
       expect='\x27\x10'),
    ar('ADD ROUNDED to binary ON SIZE ERROR', [('A', 'PIC 9V99 VALUE 0.55')], one('PIC S9(4) COMP VALUE 12'),
       'ADD A TO X ROUNDED', size=True),
    ar('ADD 18-digit packed operands', [('A', 'PIC S9(18) COMP-3 VALUE 999999999999999999')],
       one('PIC S9(18) COMP-3 VALUE -1'), 'ADD A TO X'),
    # SUBTRACT
    ar('SUBTRACT display FROM display', [('A', 'PIC 9(3) VALUE 5')], one('PIC S9(3) SIGN TRAILING SEPARATE VALUE 3'),
       'SUBTRACT A FROM X'),
    ar('SUBTRACT giving a negative into unsigned: magnitude', [('A', 'PIC 9(3) VALUE 5'), ('B', 'PIC 9(3) VALUE 3')],
       one('PIC 9(3)'), 'SUBTRACT A FROM B GIVING X'),
    ar('SUBTRACT A B FROM C GIVING X (packed)', [('A', 'PIC S9(3) COMP-3 VALUE 7'), ('B', 'PIC S9(3) COMP-3 VALUE 8'),
                                                 ('C', 'PIC S9(3) COMP-3 VALUE 20')],
       one('PIC S9(3) COMP-3'), 'SUBTRACT A B FROM C GIVING X'),
    ar('SUBTRACT binary FROM packed', [('A', 'PIC S9(4) COMP VALUE 1234')], one('PIC S9(5)V99 COMP-3 VALUE 0.5'),
       'SUBTRACT A FROM X'),
    ar('SUBTRACT ROUNDED into binary', [('A', 'PIC 9V99 VALUE 0.75')], one('PIC S9(4) COMP VALUE 10'),
       'SUBTRACT A FROM X ROUNDED'),
    ar('SUBTRACT ON SIZE ERROR below -999', [('A', 'PIC 9(3) VALUE 500')], one('PIC S9(3) COMP-3 VALUE -600'),
       'SUBTRACT A FROM X', size=True),
    # MULTIPLY
    ar('MULTIPLY display BY display', [('A', 'PIC 9V9 VALUE 3.3')], one('PIC 9(2)V99 VALUE 1.25'),
       'MULTIPLY A BY X'),
    ar('MULTIPLY ROUNDED packed', [('A', 'PIC 9V9 COMP-3 VALUE 3.3')], one('PIC 9V99 COMP-3 VALUE 1.25'),
       'MULTIPLY A BY X ROUNDED'),
    ar('MULTIPLY binary BY binary GIVING', [('A', 'PIC S9(4) COMP VALUE -12'), ('B', 'PIC S9(4) COMP VALUE 34')],
       one('PIC S9(9) COMP'), 'MULTIPLY A BY B GIVING X'),
    ar('MULTIPLY packed BY binary GIVING display', [('A', 'PIC S9(3)V9 COMP-3 VALUE -2.5'),
                                                    ('B', 'PIC S9(4) COMP VALUE 3')],
       one('PIC S9(3)V99 SIGN LEADING SEPARATE'), 'MULTIPLY A BY B GIVING X'),
    ar('MULTIPLY 9 digits by 9 digits', [('A', 'PIC 9(9) VALUE 999999999'), ('B', 'PIC 9(9) COMP VALUE 999999999')],
       one('PIC 9(18) COMP-3'), 'MULTIPLY A BY B GIVING X'),
    ar('MULTIPLY ON SIZE ERROR: unchanged', [('A', 'PIC 9(3) VALUE 125')], one('PIC 9(3) VALUE 123'),
       'MULTIPLY A BY X', size=True),
    ar('MULTIPLY without size test: high-order cut', [('A', 'PIC 9(3) VALUE 125')], one('PIC 9(3) VALUE 123'),
       'MULTIPLY A BY X'),
    ar('MULTIPLY GIVING binary ON SIZE ERROR', [('A', 'PIC 9(3) VALUE 125'), ('B', 'PIC 9(3) VALUE 123')],
       one('PIC S9(4) COMP VALUE 5'), 'MULTIPLY A BY B GIVING X', size=True),
    # DIVIDE
    ar('DIVIDE 3 INTO 2 GIVING 9V99 ROUNDED', [('A', 'PIC 9 VALUE 3'), ('B', 'PIC 9 VALUE 2')], one('PIC 9V99'),
       'DIVIDE A INTO B GIVING X ROUNDED'),
    ar('DIVIDE 3 INTO 2 GIVING 9V99 truncated', [('A', 'PIC 9 VALUE 3'), ('B', 'PIC 9 VALUE 2')], one('PIC 9V99'),
       'DIVIDE A INTO B GIVING X'),
    ar('DIVIDE -2 BY 3 GIVING S9V99 ROUNDED', [('A', 'PIC S9 VALUE -2'), ('B', 'PIC 9 VALUE 3')],
       one('PIC S9V99 SIGN TRAILING SEPARATE'), 'DIVIDE A BY B GIVING X ROUNDED'),
    ar('DIVIDE packed INTO packed', [('A', 'PIC S9(3) COMP-3 VALUE 8')], one('PIC S9(5)V9 COMP-3 VALUE 100'),
       'DIVIDE A INTO X'),
    ar('DIVIDE binary BY binary GIVING ROUNDED', [('A', 'PIC S9(4) COMP VALUE 100'), ('B', 'PIC S9(4) COMP VALUE 7')],
       one('PIC S9(4) COMP'), 'DIVIDE A BY B GIVING X ROUNDED'),
    ar('DIVIDE display BY binary GIVING packed', [('A', 'PIC 9(3)V9 VALUE 100.5'), ('B', 'PIC S9(4) COMP VALUE -4')],
       one('PIC S9(3)V99 COMP-3'), 'DIVIDE A BY B GIVING X'),
    ar('DIVIDE BY zero ON SIZE ERROR: unchanged', [('A', 'PIC 9(3) VALUE 10'), ('B', 'PIC 9 VALUE 0')],
       one('PIC 9(3) VALUE 777'), 'DIVIDE A BY B GIVING X', size=True),
    ar('DIVIDE ON SIZE ERROR: quotient too large', [('A', 'PIC 9(3) VALUE 999'), ('B', 'PIC 9V9 VALUE 0.1')],
       one('PIC 9(3) VALUE 1'), 'DIVIDE A BY B GIVING X', size=True),
    ar('DIVIDE 17 BY 5 GIVING Q REMAINDER R', [('A', 'PIC 9(2) VALUE 17'), ('B', 'PIC 9 VALUE 5')],
       [('Q', 'PIC 9(2)'), ('M', 'PIC 9(2)')], 'DIVIDE A BY B GIVING Q REMAINDER M'),
    ar('DIVIDE -17 BY 5 REMAINDER (signs)', [('A', 'PIC S9(2) VALUE -17'), ('B', 'PIC 9 VALUE 5')],
       [('Q', 'PIC S9(2) SIGN TRAILING SEPARATE'), ('M', 'PIC S9(2) SIGN TRAILING SEPARATE')],
       'DIVIDE A BY B GIVING Q REMAINDER M'),
    ar('DIVIDE 7 INTO 100 GIVING 9V9 REMAINDER 9V99', [('A', 'PIC 9 VALUE 7'), ('B', 'PIC 9(3) VALUE 100')],
       [('Q', 'PIC 9(2)V9'), ('M', 'PIC 9V99')], 'DIVIDE A INTO B GIVING Q REMAINDER M'),
    ar('DIVIDE packed REMAINDER binary', [('A', 'PIC S9(3) COMP-3 VALUE 47'), ('B', 'PIC S9(4) COMP VALUE 6')],
       [('Q', 'PIC S9(3) COMP-3'), ('M', 'PIC S9(4) COMP')], 'DIVIDE A BY B GIVING Q REMAINDER M'),
    ar('ADD GIVING a numeric-edited receiver ROUNDED', [('A', 'PIC S9(3)V999 VALUE -12.345'),
                                                        ('B', 'PIC S9(3)V999 VALUE 0.001')],
       one('PIC -ZZ9.99'), 'ADD A B GIVING X ROUNDED'),
    ar('SUBTRACT into COMP-5 beyond 4 digits: native, not cut', [('A', 'PIC S9(5) VALUE 20000')],
       one('PIC S9(4) COMP-5 VALUE 5'), 'SUBTRACT A FROM X'),
    ar('MULTIPLY P-scaled operands', [('A', 'PIC 9PP VALUE 300'), ('B', 'PIC VPP9 VALUE .004')],
       one('PIC 9V9'), 'MULTIPLY A BY B GIVING X'),
    # COMPUTE
    ar('COMPUTE A + B * C', [('A', 'PIC 9(2) VALUE 2'), ('B', 'PIC 9(2) VALUE 3'), ('C', 'PIC 9(2) VALUE 4')],
       one('PIC 9(3)'), 'COMPUTE X = A + B * C'),
    ar('COMPUTE (A + B) * C', [('A', 'PIC 9(2) VALUE 2'), ('B', 'PIC 9(2) VALUE 3'), ('C', 'PIC 9(2) VALUE 4')],
       one('PIC 9(3)'), 'COMPUTE X = ( A + B ) * C'),
    ar('COMPUTE A - B - C', [('A', 'PIC 9(2) VALUE 20'), ('B', 'PIC 9(2) VALUE 3'), ('C', 'PIC 9(2) VALUE 4')],
       one('PIC S9(3) SIGN TRAILING SEPARATE'), 'COMPUTE X = A - B - C'),
    ar('COMPUTE A - (B - C)', [('A', 'PIC 9(2) VALUE 20'), ('B', 'PIC 9(2) VALUE 3'), ('C', 'PIC 9(2) VALUE 4')],
       one('PIC S9(3) SIGN TRAILING SEPARATE'), 'COMPUTE X = A - ( B - C )'),
    ar('COMPUTE - A + B', [('A', 'PIC 9(2) VALUE 20'), ('B', 'PIC 9(2) VALUE 3')],
       one('PIC S9(3) SIGN LEADING SEPARATE'), 'COMPUTE X = - A + B'),
    ar('COMPUTE ROUNDED A / B', [('A', 'PIC 9(2) VALUE 10'), ('B', 'PIC 9(2) VALUE 6')], one('PIC 9V99'),
       'COMPUTE X ROUNDED = A / B'),
    ar('COMPUTE A / B truncated', [('A', 'PIC 9(2) VALUE 10'), ('B', 'PIC 9(2) VALUE 6')], one('PIC 9V99'),
       'COMPUTE X = A / B'),
    ar('COMPUTE A ** B', [('A', 'PIC 9(2) VALUE 3'), ('B', 'PIC 9 VALUE 4')], one('PIC 9(3)'),
       'COMPUTE X = A ** B'),
    ar('COMPUTE mixed usages A * B + C', [('A', 'PIC S9(3)V9 COMP-3 VALUE 1.5'), ('B', 'PIC S9(4) COMP VALUE 3'),
                                          ('C', 'PIC 9V99 VALUE 0.25')],
       one('PIC S9(3)V99 SIGN TRAILING SEPARATE'), 'COMPUTE X = A * B + C'),
    ar('COMPUTE (A + B) * (C - A) in binary', [('A', 'PIC S9(4) COMP VALUE 5'), ('B', 'PIC S9(4) COMP VALUE 6'),
                                               ('C', 'PIC S9(4) COMP VALUE 2')],
       one('PIC S9(4) COMP'), 'COMPUTE X = ( A + B ) * ( C - A )'),
    ar('COMPUTE ON SIZE ERROR: unchanged', [('A', 'PIC 9(3) VALUE 125')], one('PIC 9(3) VALUE 123'),
       'COMPUTE X = A * A', size=True),
    ar('COMPUTE ROUNDED into packed ON SIZE ERROR: fits', [('A', 'PIC 9(2)V99 VALUE 99.95')],
       one('PIC S9(3)V9 COMP-3'), 'COMPUTE X ROUNDED = A + A', size=True),
    ar('COMPUTE ROUNDED to 9V9 ON SIZE ERROR: rounding overflows', [('A', 'PIC 9V99 VALUE 9.96')],
       one('PIC 9V9 VALUE 1'), 'COMPUTE X ROUNDED = A', size=True),
]

TABLES = {'moves': MOVES, 'compares': COMPARES, 'collated': COLLATED, 'arith': ARITH}
COLLATING = {'collated': ('.collating BUILTIN', 'OBJECT-COMPUTER. X PROGRAM COLLATING SEQUENCE IS EBC.',
                          'SPECIAL-NAMES. ALPHABET EBC IS EBCDIC.')}


# ------------------------------------------------------------------------------- writers
def items_of(case, n):
    """Level-01/05 entries for a case; names get the case number as suffix."""
    lines = []
    for entry in case.data:
        name, clauses = entry[0], entry[1]
        receiver = len(entry) > 2
        if isinstance(clauses, list) and not receiver:
            clauses = clauses
        full = '%sN%d' % (name, n)
        if receiver:
            # The receiver sits in a group whose bytes the result line shows.
            lines.append('01 R%d.' % n)
            level = '05'
        else:
            level = '01'
        if isinstance(clauses, list):
            lines.append('%s %s.' % (level, full))
            for sub, sub_clauses in clauses:
                lines.append('  %s %sN%d %s.' % ('10' if receiver else '05', sub, n, sub_clauses))
        else:
            lines.append('%s %s %s.' % (level, full, clauses))
    return lines


def rename(text, case, n):
    """Appends the case number to the case's own names in a statement."""
    names = set()
    for entry in case.data:
        names.add(entry[0])
        if isinstance(entry[1], list):
            names.update(sub for sub, _ in entry[1])
    out = []
    for word in split_keep_quotes(text):
        bare = word.rstrip(',')
        out.append(bare + 'N' + str(n) + word[len(bare):] if bare in names else word)
    return ' '.join(out)


def split_keep_quotes(text):
    words, cur, quote = [], '', None
    for ch in text:
        if quote:
            cur += ch
            if ch == quote:
                quote = None
        elif ch in '"\'':
            quote = ch
            cur += ch
        elif ch == ' ':
            if cur:
                words.append(cur)
            cur = ''
        else:
            cur += ch
    if cur:
        words.append(cur)
    return words


def labels(text, n):
    """#k in an assembler line is the case's k-th label."""
    for k in range(1, 10):
        text = text.replace('#%d' % k, 'C%dL%d' % (n, k))
    return text


def result_names(case, n):
    return ['R%d' % n if s == 'D' else s + 'N' + str(n) for s in case.shows]


def write_twins(table, cases):
    kvs = ['; Statement table "%s": each case shows its receiving group on one line.' % table,
           '; Written by oracle/statements.py; oracle/%s.cbl holds the same statements in COBOL.' % table,
           '.program %s' % table.upper()]
    cbl = ['*> Statement table "%s", written by statements.py with programs/%s.kvs.' % (table, table),
           'IDENTIFICATION DIVISION.', 'PROGRAM-ID. %s.' % table.upper()]
    if table in COLLATING:
        directive, computer, names = COLLATING[table]
        kvs.append(directive)
        cbl += ['ENVIRONMENT DIVISION.', 'CONFIGURATION SECTION.', computer, names]
    kvs.append('.data')
    cbl += ['DATA DIVISION.', 'WORKING-STORAGE SECTION.']
    for n, case in enumerate(cases, 1):
        entries = items_of(case, n)
        kvs += entries
        cbl += entries
    kvs.append('.procedure')
    cbl.append('PROCEDURE DIVISION.')
    for n, case in enumerate(cases, 1):
        kvs.append('; CASE %s' % case.desc)
        cbl.append('*> CASE %s' % case.desc)
        for s in case.kvs_stmts or case.stmts:
            kvs.append('    ' + labels(rename(s, case, n), n))
        for s in case.stmts:
            cbl.append('    ' + rename(s, case, n))
        shown = result_names(case, n)
        if shown:
            kvs.append('    DISPLAY ' + ', '.join(shown))
            cbl.append('    DISPLAY ' + ' '.join(shown))
    kvs += ['    STOP RUN', '.end']
    cbl += ['    STOP RUN.']
    with open(os.path.join(ROOT, 'programs', 'opcodes', table + '.kvs'), 'w') as f:
        f.write('\n'.join(kvs) + '\n')
    with open(os.path.join(HERE, table + '.cbl'), 'w') as f:
        f.write('\n'.join(cbl) + '\n')


def c_string(data):
    out = '"'
    pending_hex = False
    for b in data:
        ch = chr(b)
        if b == 0x22 or b == 0x5C:
            out += '\\' + ch
            pending_hex = False
        elif 0x20 <= b < 0x7F and not (pending_hex and ch in '0123456789abcdefABCDEF'):
            out += ch
            pending_hex = False
        else:
            out += '\\x%02X' % b
            pending_hex = True
    return out + '"'


def run_oracle(table):
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, table)
        subprocess.run(['cobc', '-x', '-free', '-O2', '-o', exe, os.path.join(HERE, table + '.cbl')], check=True)
        return subprocess.run([exe], check=True, capture_output=True).stdout


def write_expected():
    out = ['// Expected result lines of the statement tables: the bytes GnuCOBOL (cobc -x -O2) gives',
           '// for oracle/<table>.cbl, except the rows marked with why this runtime differs.',
           '// Written by oracle/statements.py expected; do not edit by hand.', '#pragma once', '',
           '#include "tests/engine/interp/statement_table.h"', '']
    for table, cases in TABLES.items():
        lines = run_oracle(table).split(b'\n')
        if lines and lines[-1] == b'':
            lines.pop()
        if len(lines) != len(cases):
            sys.exit('%s: %d result lines for %d cases' % (table, len(lines), len(cases)))
        out.append('inline const StatementCase k%sCases[] = {' % table.capitalize())
        for case, line in zip(cases, lines):
            stmt = c_string(case.desc.encode())
            if case.differs:
                out.append('    // GnuCOBOL gives %s' % c_string(line))
                out.append('    {%s, std::string(%s, %d), %s},' % (stmt, c_string(case.expect.encode()),
                                                                  len(case.expect), c_string(case.differs.encode())))
            else:
                out.append('    {%s, std::string(%s, %d), nullptr},' % (stmt, c_string(line), len(line)))
        out.append('};')
        out.append('')
    with open(os.path.join(ROOT, 'statement_tables.h'), 'w') as f:
        f.write('\n'.join(out))


if __name__ == '__main__':
    if len(sys.argv) != 2 or sys.argv[1] not in ('twins', 'expected'):
        sys.exit('usage: statements.py twins|expected')
    if sys.argv[1] == 'twins':
        for table, cases in TABLES.items():
            write_twins(table, cases)
    else:
        write_expected()
