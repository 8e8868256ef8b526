#!/usr/bin/env python3
"""A file server for the remote file client's tests, written from the protocol.

It speaks the file-access messages over TCP on a loopback address: the login (with and without
a password-file entry, the challenge road), the two session numbers, requests 1 to 18 on a
store of its own (relative and indexed files in memory, record locks per open file), the
run-length compression and the table scramble, and the resync of a lost connection. Faults
are injected on request: see --fault.

  file_server.py --address 127.0.0.9 [--ready FILE] [--port N] [--version N] [--fault F]...
                 [--key-material FILE] [--password USER=PW]... [--require-password]
                 [--log FILE] [--prefix-width 1|3|7]

It prints "listening ADDRESS PORT" (and writes the port to the ready file) once it listens, logs each frame it receives (hex, after
conversion back) when --log is given, and ends on SIGTERM.
"""
import argparse
import asyncio
import os
import signal
import socket
import struct
import sys

# ---- Frames and fields ----


def decode_length(data, at):
    """(value, size of the coding) of a length coding at `at`, or None when incomplete."""
    if at >= len(data):
        return None
    if data[at] != 0xFF:
        return data[at], 1
    if at + 3 > len(data):
        return None
    v = data[at + 1] | data[at + 2] << 8
    if v != 0xFFFF:
        return v, 3
    if at + 7 > len(data):
        return None
    return struct.unpack_from("<I", data, at + 3)[0], 7


def encode_length(n, width=1):
    if n < 255 and width <= 1:
        return bytes([n])
    if n < 0xFFFF and width <= 3:
        return bytes([0xFF]) + struct.pack("<H", n)
    return bytes([0xFF, 0xFF, 0xFF]) + struct.pack("<I", n)


def parse_fields(body):
    """A list of (tag, value) in order; raises ValueError when the fields do not fill the body."""
    fields, at = [], 0
    while at < len(body):
        tag = body[at]
        coded = decode_length(body, at + 1)
        if coded is None:
            raise ValueError("field header past the end")
        n, size = coded
        start = at + 1 + size
        if start + n > len(body):
            raise ValueError("field value past the end")
        fields.append((tag, bytes(body[start:start + n])))
        at = start + n
    return fields


def build_fields(fields):
    out = bytearray()
    for tag, value in fields:
        out.append(tag)
        out += encode_length(len(value))
        out += value
    return bytes(out)


def frame(msg_type, body, width=3):
    return bytes([msg_type]) + encode_length(len(body), width) + body


def integer(n):
    if n < 255:
        return bytes([n])
    if n < 65535:
        return struct.pack("<H", n)
    return struct.pack("<I", n)


def status_value(s):
    """A status field: status byte, detail byte when set, extra code for status 30."""
    b, d, e = s & 0xFF, (s >> 8) & 0xFF, s >> 16
    if b == 0x30 and e:
        return bytes([b, d]) + (bytes([e]) if e <= 255 else struct.pack("<H", e))
    return bytes([b, d]) if d else bytes([b])


def as_int(value):
    return int.from_bytes(value[:4], "little") if value else 0


class Message:
    def __init__(self, fields):
        self.fields = fields

    def get(self, tag):
        for t, v in self.fields:
            if t == tag:
                return v
        return None

    def int(self, tag, absent=0):
        v = self.get(tag)
        return absent if v is None else as_int(v)


# ---- Data conversion ----


def compress(data):
    out, at, n = bytearray(), 0, len(data)

    def run_starts(i):
        if i + 1 >= n or data[i + 1] != data[i]:
            return False
        if data[i] in (0x20, 0x30, 0):
            return True
        return i + 2 < n and data[i + 2] == data[i]

    while at < n:
        b = data[at]
        if run_starts(at):
            most = 65 if b == 0x20 else 21 if b in (0x30, 0) else 26
            count = 1
            while at + count < n and data[at + count] == b and count < most:
                count += 1
            if b == 0x20:
                out.append(126 + count)
            elif b == 0x30:
                out.append(190 + count)
            elif b == 0:
                out.append(210 + count)
            else:
                out += bytes([229 + count, b])
            at += count
            continue
        end = at + 1
        while end < n and end - at < 127 and not run_starts(end):
            end += 1
        out.append(end - at)
        out += data[at:end]
        at = end
    return bytes(out)


def expand(data):
    out, at = bytearray(), 0
    while at < len(data):
        c = data[at]
        at += 1
        if c == 0:
            raise ValueError("control byte 0")
        if c <= 127:
            if at + c > len(data):
                raise ValueError("literal past the end")
            out += data[at:at + c]
            at += c
        elif c <= 191:
            out += b" " * (c - 126)
        elif c <= 211:
            out += b"0" * (c - 190)
        elif c <= 231:
            out += b"\0" * (c - 210)
        else:
            out += bytes([data[at]]) * (c - 229)
            at += 1
    return bytes(out)


def scramble(table, data, key):
    out, chain = bytearray(), key
    for i, plain in enumerate(data):
        out.append(plain ^ table[chain])
        chain = chain ^ plain ^ (i & 0xFF)
    return bytes(out)


def unscramble(table, data, key):
    out, chain = bytearray(), key
    for i, b in enumerate(data):
        plain = b ^ table[chain]
        out.append(plain)
        chain = chain ^ plain ^ (i & 0xFF)
    return bytes(out)


def login_key(server, salt_byte):
    """The 36-byte login key for one salt byte: unscrambled from its stored form, scrambled."""
    key = unscramble(server.table, server.stored_key, server.key_byte)
    return scramble(server.table, key, salt_byte)


def key_crypt(table, key, data, decrypt):
    out, chain = bytearray(), 0
    for i, b in enumerate(data):
        o = b ^ table[key[i % len(key)] ^ chain]
        out.append(o)
        chain = chain ^ (o if decrypt else b) ^ (i & 0xFF)
    return bytes(out)


# ---- The store ----

OK, INFO_DUPLICATE, AT_END, DUPLICATE, NOT_FOUND, NO_FILE, LOCKED, BAD = 0, 0x02, 0x10, 0x22, 0x23, 0x35, 153, 144
POS_FIRST, POS_GREATER, POS_EQUAL, POS_NOT_LESS, POS_LESS, POS_NOT_GREATER, POS_LAST = 0, 16, 32, 48, 64, 96, 112
OPN_CREATE, OPN_OUTPUT, OPN_DELETE, OPN_READ, OPN_REWRITE, OPN_WRITE = 0x200, 0x10000, 0x400, 0x800, 0x1000, 0x2000
RD_NO_LOCK = 0x80


class StoredFile:
    def __init__(self, organisation, keys):
        self.organisation = organisation
        self.keys = keys  # indexed: [[(offset, length), ...] per key], duplicates flags
        self.records = {}  # relative: number -> bytes; indexed: serial -> bytes
        self.serial = 0
        self.order = {}  # indexed: serial -> per-key sequence numbers
        self.locks = {}  # record id -> the open file holding it


def parse_keys(value):
    keys, dups, current = [], [], []
    for at in range(0, len(value) - 3, 4):
        length, flags, offset = value[at], value[at + 1], value[at + 2] | value[at + 3] << 8
        current.append((offset, length))
        if not flags & 0x20:
            keys.append(current)
            dups.append(bool(flags & 0x10))
            current = []
    return keys, dups


class OpenFile:
    def __init__(self, store, path, flags):
        self.store, self.path, self.flags = store, path, flags
        self.position = None  # relative: ('at'|'after', number); indexed: ('at'|'after', key, (value, seq))
        self.last = None  # the record last read (rewrite/delete last)

    def locking(self):
        return bool(self.flags & (OPN_REWRITE | OPN_DELETE))


class Server:
    def __init__(self, args):
        self.args = args
        self.files = {}
        self.sessions = {}  # (n1, n2) -> session state
        self.next_session = 7
        self.handles = {}
        self.next_handle = 1
        self.faults = {}
        for f in args.fault or []:
            name, _, value = f.partition("=")
            self.faults[name] = int(value) if value else 1
        self.table = None
        if args.key_material:
            with open(args.key_material, "rb") as f:
                material = f.read()
            self.table = material[:256]
            self.stored_key, self.key_byte = material[256:292], material[292]
        # Users who must answer the challenge, and their passwords.
        self.passwords = dict(p.split("=", 1) for p in args.password or [])
        self.log = open(args.log, "a") if args.log else None

    # -- records of an indexed file --

    def key_of(self, stored, record, number):
        return b"".join(record[o:o + n].ljust(n, b" ") for o, n in stored.keys[0][number])

    def ordered(self, stored, number):
        keys = stored.keys[0]
        rows = [(self.key_of(stored, r, number), stored.order[s][number], s) for s, r in stored.records.items()]
        rows.sort()
        return rows

    def has_duplicate_after(self, stored, number, serial):
        if not stored.keys[1][number]:
            return False
        rows = self.ordered(stored, number)
        for i, row in enumerate(rows):
            if row[2] == serial:
                return i + 1 < len(rows) and rows[i + 1][0] == row[0]
        return False

    def duplicates_of(self, stored, record, skip=None):
        """(prime duplicate, alternate duplicate allowed, alternate duplicate refused)."""
        prime = alt = refused = False
        for number in range(len(stored.keys[0])):
            k = self.key_of(stored, record, number)
            for s, r in stored.records.items():
                if s != skip and self.key_of(stored, r, number) == k:
                    if number == 0:
                        prime = True
                    elif stored.keys[1][number]:
                        alt = True
                    else:
                        refused = True
        return prime, alt, refused

    # -- requests --

    def answer(self, status, fields=(), info=0):
        out = [(1, status_value(status))]
        if status == 0 and info:
            out.append((2, status_value(info)))
        return out + list(fields)

    def lock(self, of, rid):
        holder = of.store.locks.get(rid)
        if holder is not None and holder is not of:
            return False
        self.unlock(of)
        if of.locking():
            of.store.locks[rid] = of
        return True

    def unlock(self, of):
        for rid in [r for r, h in of.store.locks.items() if h is of]:
            del of.store.locks[rid]

    def request(self, msg):
        code = msg.int(0)
        handle = msg.get(5)
        if code in (1, 2):
            return self.open(msg)
        of = self.handles.get(handle)
        if of is None:
            return self.answer(BAD)
        if code in (3, 4):
            self.unlock(of)
            del self.handles[handle]
            return self.answer(OK)
        if of.store.organisation == 4:
            return self.relative(code, msg, of)
        return self.indexed(code, msg, of)

    def open(self, msg):
        path = (msg.get(7) or msg.get(6) or b"").decode("latin-1").upper()
        flags = msg.int(22)
        organisation = msg.int(3)
        stored = self.files.get(path)
        if stored is None or flags & OPN_OUTPUT:
            if not flags & OPN_CREATE and not flags & OPN_OUTPUT:
                return self.answer(NO_FILE)
            keys = parse_keys(msg.get(18) or b"") if organisation == 6 else ([], [])
            stored = StoredFile(organisation, keys)
            self.files[path] = stored
        handle = struct.pack("<I", self.next_handle) + (b"HANDLE7" if self.faults.get("long-handle") else b"")
        self.next_handle += 1
        of = OpenFile(stored, path, flags)
        self.handles[handle] = of
        info = (0x20 if flags & OPN_WRITE else 0) | (0x08 if flags & OPN_READ else 0)
        if flags & OPN_REWRITE:
            info |= 0x14 if flags & OPN_DELETE else 0x10
        elif flags & OPN_DELETE:
            info |= 0x04
        return self.answer(OK, [(5, handle), (3, integer(stored.organisation)), (23, integer(info)),
                                (7, path.encode("latin-1"))])

    def relative(self, code, msg, of):
        st = of.store
        if code in (14, 15):  # write by key, write next
            n = msg.int(31) if code == 14 else max(st.records, default=0) + 1
            if n == 0:
                return self.answer(BAD)
            if n in st.records:
                return self.answer(DUPLICATE)
            st.records[n] = msg.get(37) or b""
            return self.answer(OK, [(31, integer(n))])
        if code == 9:  # read by key
            n = msg.int(31)
            if n not in st.records:
                return self.answer(NOT_FOUND)
            if not (msg.int(25) & RD_NO_LOCK) and not self.lock(of, n):
                return self.answer(LOCKED)
            of.position, of.last = ("after", n), n
            return self.answer(OK, [(37, st.records[n]), (31, integer(n))])
        if code in (10, 18):
            if of.position is None:
                numbers = sorted(st.records) if code == 10 else sorted(st.records, reverse=True)
            else:
                mode, at = of.position
                if code == 10:
                    numbers = sorted(n for n in st.records if n > at or (mode == "at" and n == at))
                else:
                    numbers = sorted((n for n in st.records if n < at or (mode == "at" and n == at)), reverse=True)
            if not numbers:
                return self.answer(AT_END)
            n = numbers[0]
            if of.locking() and not (msg.int(25) & RD_NO_LOCK) and not self.lock(of, n):
                return self.answer(LOCKED)
            of.position, of.last = ("after", n), n
            return self.answer(OK, [(37, st.records[n]), (31, integer(n))])
        if code == 7:
            relation, n = msg.int(24), msg.int(31)
            pick = {POS_FIRST: lambda r: True, POS_EQUAL: lambda r: r == n, POS_GREATER: lambda r: r > n,
                    POS_NOT_LESS: lambda r: r >= n, POS_LESS: lambda r: r < n,
                    POS_NOT_GREATER: lambda r: r <= n, POS_LAST: lambda r: True}.get(relation & 0x70)
            found = sorted(r for r in st.records if pick(r))
            if not found:
                of.position = None
                return self.answer(NOT_FOUND)
            r = found[-1] if relation & 0x70 in (POS_LESS, POS_NOT_GREATER, POS_LAST) else found[0]
            of.position = ("at", r)
            return self.answer(OK, [(31, integer(r))])
        if code in (11, 12, 5, 6):
            n = msg.int(31) if code in (11, 5) else of.last
            if n not in st.records:
                return self.answer(NOT_FOUND)
            holder = st.locks.get(n)
            if holder is not None and holder is not of:
                return self.answer(LOCKED)
            if code in (11, 12):
                st.records[n] = msg.get(37) or b""
            else:
                del st.records[n]
                st.locks.pop(n, None)
            return self.answer(OK)
        if code == 13:
            self.unlock(of)
            return self.answer(OK)
        return self.answer(BAD)

    def indexed(self, code, msg, of):
        st = of.store
        if code in (14, 15):
            record = msg.get(37) or b""
            prime, alt, refused = self.duplicates_of(st, record)
            if prime or refused:
                return self.answer(DUPLICATE)
            st.serial += 1
            st.records[st.serial] = record
            st.order[st.serial] = [st.serial] * len(st.keys[0])
            return self.answer(OK, info=INFO_DUPLICATE if alt else 0)
        if code in (9, 7):
            ref = msg.get(32) or b"\0"
            number, value = ref[0], msg.get(36) or b""
            relation = POS_EQUAL if code == 9 else msg.int(24) & 0x70
            rows = self.ordered(st, number)
            size = len(value)
            if relation == POS_FIRST:
                found = rows[:1]
            elif relation == POS_LAST:
                found = rows[-1:]
            elif relation == POS_EQUAL:
                found = [r for r in rows if r[0][:size] == value][:1]
            elif relation == POS_GREATER:
                found = [r for r in rows if r[0][:size] > value][:1]
            elif relation == POS_NOT_LESS:
                found = [r for r in rows if r[0][:size] >= value][:1]
            elif relation == POS_LESS:
                found = [r for r in rows if r[0][:size] < value][-1:]
            else:
                found = [r for r in rows if r[0][:size] <= value][-1:]
            if not found:
                of.position = None
                return self.answer(NOT_FOUND)
            row = found[0]
            if code == 7:
                of.position = ("at", number, row)
                return self.answer(OK)
            if not (msg.int(25) & RD_NO_LOCK) and of.locking() and not self.lock(of, row[2]):
                return self.answer(LOCKED)
            of.position, of.last = ("after", number, row), row[2]
            info = INFO_DUPLICATE if number and self.has_duplicate_after(st, number, row[2]) else 0
            return self.answer(OK, [(37, st.records[row[2]])], info=info)
        if code in (10, 18):
            if of.position is None:
                of.position = ("before", 0, None)
            mode, number, at = of.position
            rows = self.ordered(st, number)
            if code == 10:
                rows = [r for r in rows if at is None or r > at or (mode == "at" and r == at)]
            else:
                rows = [r for r in reversed(rows) if at is None or r < at or (mode == "at" and r == at)]
            if not rows:
                return self.answer(AT_END)
            row = rows[0]
            if not (msg.int(25) & RD_NO_LOCK) and of.locking() and not self.lock(of, row[2]):
                return self.answer(LOCKED)
            of.position, of.last = ("after", number, row), row[2]
            info = INFO_DUPLICATE if number and self.has_duplicate_after(st, number, row[2]) else 0
            return self.answer(OK, [(37, st.records[row[2]])], info=info)
        if code in (11, 12):
            record = msg.get(37) or b""
            prime_key = self.key_of(st, record, 0)
            serial = next((s for s, r in st.records.items() if self.key_of(st, r, 0) == prime_key), None)
            if serial is None or (code == 12 and serial != of.last):
                return self.answer(NOT_FOUND)
            holder = st.locks.get(serial)
            if holder is not None and holder is not of:
                return self.answer(LOCKED)
            _, alt, refused = self.duplicates_of(st, record, skip=serial)
            if refused:
                return self.answer(DUPLICATE)
            old = st.records[serial]
            st.records[serial] = record
            for number in range(1, len(st.keys[0])):
                if self.key_of(st, old, number) != self.key_of(st, record, number):
                    st.serial += 1
                    st.order[serial][number] = st.serial
            return self.answer(OK, info=INFO_DUPLICATE if alt else 0)
        if code in (5, 6):
            if code == 5:
                value = msg.get(36) or b""
                serial = next((s for s, r in st.records.items() if self.key_of(st, r, 0) == value), None)
            else:
                serial = of.last
            if serial not in st.records:
                return self.answer(NOT_FOUND)
            holder = st.locks.get(serial)
            if holder is not None and holder is not of:
                return self.answer(LOCKED)
            del st.records[serial]
            st.locks.pop(serial, None)
            return self.answer(OK)
        if code == 13:
            self.unlock(of)
            return self.answer(OK)
        return self.answer(BAD)


# ---- Connections ----


class Connection:
    def __init__(self, server, reader, writer):
        self.server, self.reader, self.writer = server, reader, writer
        self.session = None
        self.server_name = server.args.address.encode()  # the name clients know the server by
        self.count = 0
        self.conversion = 0
        self.pending_conversion = 0  # what a successful login switches on

    async def read_frame(self):
        head = await self.reader.readexactly(2)
        if head[1] != 0xFF:
            n, width = head[1], 1
        else:
            more = await self.reader.readexactly(2)
            head += more
            n, width = more[0] | more[1] << 8, 3
            if n == 0xFFFF:
                more = await self.reader.readexactly(4)
                head += more
                n, width = struct.unpack("<I", more)[0], 7
        body = await self.reader.readexactly(n)
        return head, body, width

    def decode(self, head, body):
        if self.conversion & 2:
            body = unscramble(self.server.table, body, (len(head) + len(body)) & 0xFF)
        if self.conversion & 1:
            body = expand(body)
        return body

    def encode(self, fields):
        body = build_fields(fields)
        width = self.server.args.prefix_width
        if self.conversion & 1:
            body = compress(body)
        head = bytes([2]) + encode_length(len(body), width)
        if self.conversion & 2:
            body = scramble(self.server.table, body, (len(head) + len(body)) & 0xFF)
        return head + body

    def reset(self):
        sock = self.writer.get_extra_info("socket")
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.writer.transport.abort()

    async def send(self, data):
        faults = self.server.faults
        if faults.pop("split-answer", None):
            for i in range(len(data)):
                self.writer.write(data[i:i + 1])
                await self.writer.drain()
                await asyncio.sleep(0)
            return
        if faults.pop("two-frames", None):
            data = data + data
        if faults.pop("close-mid-frame", None):
            self.writer.write(data[:len(data) // 2])
            await self.writer.drain()
            self.writer.close()
            return
        self.writer.write(data)
        await self.writer.drain()

    async def login(self, msg):
        server = self.server
        text = msg.get(37)
        if text is not None:  # the resync of a lost connection
            parts = text.decode("latin-1").split()
            key = (int(parts[0]), int(parts[1]))
            session = server.sessions.get(key)
            if session is None:
                return [(1, status_value(0x1090))]
            self.session = session
            counted = session["count"] + server.faults.pop("resync-off-by", 0) * 2
            return [(1, b"\0"), (37, ("%d %d %d G 0" % (key[0], key[1], counted)).encode())]
        user = msg.get(61)
        if user is not None and user.decode("latin-1") in server.passwords:
            name = user.decode("latin-1")
            challenge = getattr(self, "challenge", None)
            answer = msg.get(63)
            if answer is None:
                salt = bytes([9, 200, 33, 77])
                self.token = b"TOKEN1"
                plain = user + b"\0" + self.server_name + b"\0" + msg.get(59) + b"\0" + self.token + b"\0"
                self.challenge = salt
                text = salt + key_crypt(server.table, login_key(server, min(salt)), plain, False)
                return [(1, status_value(35 << 16 | 0x30)), (63, text)]
            plain = key_crypt(server.table, login_key(server, max(challenge)), answer, True)
            block = plain[4:67]
            p = block[0] - 1
            n = block[p + 1]
            password = unscramble(server.table, block[p + 2:p + 2 + n], max(challenge)).decode("latin-1")
            rest = plain[67:].split(b"\0")
            expected = [self.token, self.server_name, msg.get(59), user]
            if plain[:4] != challenge or rest[:4] != expected or password != server.passwords[name]:
                return [(1, status_value(35 << 16 | 0x30))]
        elif server.args.require_password:
            return [(1, status_value(35 << 16 | 0x30))]
        flags = msg.int(35)
        answer_flags = flags & 1
        if server.faults.get("convert") and flags & 4:
            answer_flags |= 4
        if server.faults.get("convert") and flags & 8 and server.table:
            answer_flags |= 8
        key = (server.next_session, server.next_session + 5)
        server.next_session += 1
        self.session = {"count": 1, "last": None, "numbers": key}
        server.sessions[key] = self.session
        self.pending_conversion = answer_flags
        fields = [(1, b"\0"), (34, integer(server.args.version)), (35, integer(answer_flags)),
                  (37, ("%d %d" % key).encode())]
        return fields

    async def run(self):
        server = self.server
        try:
            while True:
                head, body, width = await self.read_frame()
                body = self.decode(head, body)
                if server.log:
                    server.log.write((head[:1] + encode_length(len(body), width) + body).hex() + "\n")
                    server.log.flush()
                msg = Message(parse_fields(body))
                code = msg.int(0)
                if code == 16:
                    fields = await self.login(msg)
                    resync = msg.get(37) is not None
                    self.writer.write(frame(2, build_fields(fields), server.args.prefix_width))
                    await self.writer.drain()
                    if not resync:
                        self.conversion = 0
                        if self.pending_conversion & 8:
                            self.conversion |= 2
                        if self.pending_conversion & 4:
                            self.conversion |= 1
                        self.resent = False
                    else:
                        self.resent = True
                    continue
                session = self.session
                resent = getattr(self, "resent", False)
                self.resent = False
                if resent and session["last"] is not None and session["last"][0] == session["count"] and \
                        session["last"][1] == body:
                    reply = session["last"][2]  # the request came again: the same answer
                else:
                    session["count"] += 1
                    if server.faults.get("reset-before") == session["count"]:
                        server.faults.pop("reset-before")
                        session["count"] -= 1
                        self.reset()
                        return
                    if code == 17:
                        fields = [(1, b"\0")]
                    else:
                        fields = server.request(msg)
                    reply = self.encode(fields)
                    if server.faults.get("long-prefix") == session["count"]:
                        reply = bytes([2, 0xFF, 0xF0, 0xFF]) + reply[4:]
                    session["last"] = (session["count"], body, reply)
                    if server.faults.get("reset-after") == session["count"]:
                        server.faults.pop("reset-after")
                        self.reset()
                        return
                    if server.faults.get("die-after") == session["count"]:
                        os.kill(os.getpid(), signal.SIGKILL)
                await self.send(reply)
                if code == 17:
                    break
        except (asyncio.IncompleteReadError, ConnectionError, ValueError):
            pass
        finally:
            if not self.writer.is_closing():
                self.writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=21069)
    parser.add_argument("--ready")
    parser.add_argument("--version", type=int, default=9)
    parser.add_argument("--fault", action="append")
    parser.add_argument("--key-material")
    parser.add_argument("--log")
    parser.add_argument("--prefix-width", type=int, default=3)
    parser.add_argument("--password", action="append", help="USER=PASSWORD: a user who must answer the challenge")
    parser.add_argument("--require-password", action="store_true", help="refuse logins without a login user")
    args = parser.parse_args()
    if not args.address.startswith("127."):
        sys.exit("file_server.py listens on loopback addresses only")
    server = Server(args)

    async def accept(reader, writer):
        await Connection(server, reader, writer).run()

    listener = await asyncio.start_server(accept, args.address, args.port, reuse_address=True)
    port = listener.sockets[0].getsockname()[1]
    if args.ready:
        with open(args.ready + ".tmp", "w") as f:
            f.write("%d\n" % port)
        os.rename(args.ready + ".tmp", args.ready)
    print("listening %s %d" % (args.address, port), flush=True)
    # The store lives in memory only: a stop needs no orderly end.
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, lambda: os._exit(0))
    async with listener:
        await asyncio.Event().wait()


if __name__ == "__main__":
    asyncio.run(main())
