#!/usr/bin/env python3
"""A small IDE client of the editor/debugger link, written from the link's description
(docs/debugger-link.md): it listens on the session's socket (or connects to the engine's),
answers the start-up exchange, drives the interactive debugger of a zeprun run through the
accept-text requests (breakpoints, steps, display and modify) and ends the session.

Usage: ide_client_test.py ZEPRUN PROGRAMS_DIR. Exit 0 when every case passes."""

import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import traceback

HANDSHAKE = 61504
COMMAND_DATA = 61462
GET_RUNPATH = 61465
GET_PATH = 61466
GET_ENVIRONMENT = 61467
DISPLAY_TEXT = 61457
SHOW_POSITION = 61460
ACCEPT_TEXT = 61490
ENTER_DEBUGGER = 61507
INPUT_BEGIN = 61509
INPUT_END = 61511
END_SESSION = 61512

FRAME_MESSAGE = 1
FRAME_BREAK = 2


class LinkClosed(Exception):
    pass


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise LinkClosed()
        data += chunk
    return data


class Request:
    def __init__(self, message):
        if len(message) < 20:
            raise AssertionError("a request of %d bytes" % len(message))
        self.code, self.arg1, self.arg2, self.arg3, self.sequence = struct.unpack("<5I", message[:20])
        self.data = message[20:]


class Link:
    """One connection to the engine: frames in both directions."""

    def __init__(self, conn):
        self.conn = conn
        self.conn.settimeout(20)

    def next_request(self):
        frame_type = read_exact(self.conn, 1)[0]
        if frame_type != FRAME_MESSAGE:
            raise AssertionError("frame type %d from the engine" % frame_type)
        (length,) = struct.unpack(">I", read_exact(self.conn, 4))
        return Request(read_exact(self.conn, length))

    def reply(self, request, status=0, r1=0, r2=0, r3=0, data=b"", code=1, sequence=None):
        seq = request.sequence if sequence is None else sequence
        message = struct.pack("<I12xI8xIIII", code, seq, status, r1, r2, r3) + data
        assert len(message) == 44 + len(data)
        self.conn.sendall(struct.pack(">BI", FRAME_MESSAGE, len(message)) + message)

    def send_break(self):
        self.conn.sendall(bytes([FRAME_BREAK]))


class Session:
    """Answers the engine's requests; `commands` are typed at the debugger's prompts."""

    def __init__(self, link, command_line, commands, session_flags=0, texts=None):
        self.link = link
        self.command_line = command_line
        self.commands = list(commands)
        self.session_flags = session_flags
        self.texts = texts or {}
        self.codes = []
        self.sequences = []
        self.lines = []  # display-text lines, a prompt with the command typed behind it
        self.current = b""
        self.positions = []
        self.prompts = []
        self.ended = False

    def run(self):
        link = self.link
        while True:
            try:
                request = link.next_request()
            except LinkClosed:
                return
            self.codes.append(request.code)
            self.sequences.append(request.sequence)
            code = request.code
            if code == HANDSHAKE:
                link.reply(request, r1=1, r2=0)
            elif code == COMMAND_DATA:
                link.reply(request, r2=len(self.command_line), r3=self.session_flags, data=self.command_line)
            elif code in (GET_RUNPATH, GET_PATH, GET_ENVIRONMENT):
                text = self.texts.get(code, b"")
                link.reply(request, r2=len(text), data=text)
            elif code == DISPLAY_TEXT:
                if request.arg2 == 1:
                    assert request.arg1 == len(request.data), "display text length"
                    self.current += request.data
                else:
                    self.lines.append(self.current.decode("latin-1"))
                    self.current = b""
                link.reply(request)
            elif code == SHOW_POSITION:
                name = request.data[: request.arg1].decode("latin-1")
                self.positions.append((name, request.arg2, request.arg3))
                link.reply(request)
            elif code == ACCEPT_TEXT:
                prompt = self.current.decode("latin-1")
                self.prompts.append(prompt)
                command = self.commands.pop(0) if self.commands else "Q"
                self.lines.append(prompt + command)
                self.current = b""
                field = request.arg2
                assert len(request.data) == request.arg1 + field, "accept text carries prompt and field"
                link.reply(request, r1=0, r2=len(command), data=command.encode("latin-1"))
            elif code in (ENTER_DEBUGGER, INPUT_BEGIN, INPUT_END):
                link.reply(request, r1=0)
            elif code == END_SESSION:
                self.ended = True
                link.reply(request, r1=0)
            else:
                raise AssertionError("unknown request %d" % code)


class Case:
    def __init__(self, zeprun, programs):
        self.zeprun = zeprun
        self.programs = programs
        self.home = tempfile.mkdtemp(prefix="zepide")
        os.chmod(self.home, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.home)
        self.socket_dir = os.path.join(self.home, "zep-dapo")

    def program(self, name):
        return os.path.join(self.programs, name + ".cob")

    def listen(self, session):
        os.makedirs(self.socket_dir, mode=0o700, exist_ok=True)
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(os.path.join(self.socket_dir, session))
        server.listen(1)
        server.settimeout(20)
        return server

    def start(self, arguments):
        return subprocess.Popen([self.zeprun] + arguments, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    @staticmethod
    def finish(process):
        out, err = process.communicate(timeout=30)
        return process.returncode, out.decode("latin-1"), err.decode("latin-1")


def expect(condition, what, *context):
    if not condition:
        raise AssertionError(what + "".join("\n  " + str(c) for c in context))


def case_debugging_session(c):
    """The IDE listens (mode d): start-up exchange, a breakpoint with a pass count, display and
    modify by address, steps, a data trap, the stop at STOP RUN, the end of the session."""
    session = "cdIDE%d" % (os.getpid() % 100000)
    server = c.listen(session)
    program = c.program("DBGLOOP")
    process = c.start([program, "-" + session])
    conn, _ = server.accept()
    commands = ["B 13,,2", "B", "R", "D 0,4", "M 0,4,HEX,30313030", "D 0,4", "S", "S P", "C 13", "X", "L 256",
                "V 99", "T 0,4", "R", "U", "R"]
    s = Session(Link(conn), (program + " D").encode(), commands)
    s.run()
    code, out, err = c.finish(process)
    expect(code == 0, "the run ends well", code, out, err, s.lines)
    expect(s.codes[:3] == [HANDSHAKE, COMMAND_DATA, ENTER_DEBUGGER], "start-up exchange", s.codes)
    expect(s.sequences == list(range(1, len(s.sequences) + 1)), "sequence numbers count from 1", s.sequences)
    expect(s.codes[-1] == END_SESSION and s.ended, "the session ends", s.codes[-5:])
    p = s.prompts
    expect(p[0] == "ST 10 DBGLOOP C? ", "the first stop", p)
    expect(s.positions[0] == ("DBGLOOP", 10, 0), "the first position", s.positions)
    expect(p[1] == "10 DBGLOOP C? ", "after setting a breakpoint", p)
    expect("13 DBGLOOP 2" in s.lines, "the breakpoint list", s.lines)
    # Pass count 2: the first pass goes by, the second stops (TOTAL holds 0005 then).
    expect(p[3] == "BP 13 DBGLOOP C? ", "the breakpoint", p)
    expect(("DBGLOOP", 13, 0) in s.positions, "the breakpoint's position", s.positions)
    expect("0 HEX  30 30 30 35 " in s.lines, "TOTAL shown as hexadecimal bytes", s.lines)
    expect("0 HEX  30 31 30 30 " in s.lines, "TOTAL changed to 0100", s.lines)
    expect(p[7] == "ST 14 DBGLOOP C? ", "a step", p)
    # S P stops at the next paragraph statement only: none is left before STOP RUN, so the
    # breakpoint (every later pass stops) comes first.
    expect(p[8] == "BP 13 DBGLOOP C? ", "S P runs on to the breakpoint", p)
    expect(s.lines.count("Command Error") == 2, "an unknown letter and L 256", s.lines)
    expect(("DBGLOOP", 99, 1) in s.positions, "V names a position", s.positions)
    # The trap on TOTAL: the ADD of line 13 changes it, the next statement stops.
    expect(p[14] == "DT 14 DBGLOOP C? ", "the trap's stop", p)
    expect("0 HEX  30 31 31 30 " in s.lines, "the trap's item at its stop", s.lines)
    expect(p[16].startswith("SR 18 DBGLOOP"), "the stop at STOP RUN", p)
    expect("ALPHA" in out and "0110" in out, "the program's output, with the changed TOTAL", out)


def case_resume_at_an_address(c):
    """An empty command line prompts again; R to an offset that holds no statement fails, and so
    does every R after it until one names a statement (LINE 12 is at offset 11 of DBGLOOP's
    code, the operand byte after it at 12)."""
    session = "cdRES%d" % (os.getpid() % 100000)
    server = c.listen(session)
    program = c.program("DBGLOOP")
    process = c.start([program, "-" + session])
    conn, _ = server.accept()
    s = Session(Link(conn), (program + " D").encode(), ["", "B 13", "R 12", "R", "R 11", "C", "R", "R"])
    s.run()
    code, out, err = c.finish(process)
    expect(code == 0, "the run ends well", code, out, err, s.lines)
    p = s.prompts
    expect(p[0] == "ST 10 DBGLOOP C? " and p[1] == "10 DBGLOOP C? ", "the empty line", p)
    expect(s.lines.count("Command Error") == 2, "R 12 and the R after it", s.lines)
    expect(p[5] == "BP 13 DBGLOOP C? ", "R 11 goes on at line 12", p)
    expect(p[7].startswith("SR 18 DBGLOOP"), "the stop at STOP RUN", p)
    expect("0015" in out, "the program's output", out)


def case_symbols_format_b(c):
    """Items by name in a program whose symbol table is in format B: display, modify (text and
    number), a data trap named symbolically (its name is listed at the trap's stop)."""
    session = "cdSYM%d" % (os.getpid() % 100000)
    server = c.listen(session)
    program = c.program("DBGLOOPB")
    process = c.start([program, "-" + session])
    conn, _ = server.accept()
    commands = ["B 13", "R", "D NAME", "M NAME,OMEGA", "D NAME", "M TOTAL,100", "D NOSUCH", "C", "T TOTAL", "R",
                "U", "R"]
    s = Session(Link(conn), (program + " D").encode(), commands)
    s.run()
    code, out, err = c.finish(process)
    expect(code == 0, "the run ends well", code, out, err, s.lines)
    p = s.prompts
    expect(p[2] == "BP 13 DBGLOOPB C? ", "the breakpoint", p)
    expect(any(l.startswith("4 ANS  ALPHA") for l in s.lines), "NAME shown", s.lines)
    expect(any(l.startswith("4 ANS  OMEGA") for l in s.lines), "NAME changed", s.lines)
    expect("Name undefined" in s.lines, "an unknown name", s.lines)
    expect(p[10] == "DT 14 DBGLOOPB C? ", "the trap's stop", p)
    at = s.lines.index("TOTAL")
    expect(at > 0 and s.lines[at + 1].startswith("0 "), "the trap lists its name, then its item", s.lines)
    # TOTAL was 100 before line 13 of the first pass, then three times 5.
    expect("OMEGA" in out and "0115" in out, "the program's output", out)


def case_engine_listens(c):
    """Mode b: the engine listens on the session's socket and the IDE connects."""
    session = "cbIDE%d" % (os.getpid() % 100000)
    program = c.program("DBGLOOP")
    process = c.start([program, "-" + session])
    path = os.path.join(c.socket_dir, session)
    conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    for _ in range(200):
        try:
            conn.connect(path)
            break
        except OSError:
            time.sleep(0.05)
    else:
        raise AssertionError("the engine does not listen on " + path)
    s = Session(Link(conn), (program + " D").encode(), ["R", "R"])
    s.run()
    code, out, err = c.finish(process)
    expect(code == 0, "the run ends well", code, out, err)
    expect(s.codes[0] == HANDSHAKE and s.ended, "start-up and end", s.codes)
    expect(not os.path.exists(path), "the socket is gone once the client is there")


def case_environment(c):
    """Session flags 0x10: PATH and the environment block (an entry without "=" among them) are
    taken; the run sees them."""
    session = "cdENV%d" % (os.getpid() % 100000)
    server = c.listen(session)
    program = c.program("SHOWENV")
    process = c.start([program, "-" + session])
    conn, _ = server.accept()
    texts = {GET_PATH: b"/nowhere\0", GET_ENVIRONMENT: b"ZEPIDEA=1\0ZEPIDEB\0ZEPIDEC=a=b\0\0"}
    s = Session(Link(conn), program.encode(), [], session_flags=0x10, texts=texts)
    s.run()
    code, out, err = c.finish(process)
    expect(code == 0, "the run ends well", code, out, err)
    expect(s.codes[:4] == [HANDSHAKE, COMMAND_DATA, GET_PATH, GET_ENVIRONMENT], "the texts asked", s.codes)
    expect(out.split("\n")[:2] == ["1   ", "a=b "], "the variables set, split at the first =", out)


def case_refused_reply(c):
    """A reply that echoes sequence number 0 fails the start-up: the run goes on unlinked with
    its own command line."""
    session = "cdSEQ%d" % (os.getpid() % 100000)
    server = c.listen(session)
    program = c.program("DBGLOOP")
    process = c.start([program, "-" + session])
    conn, _ = server.accept()
    link = Link(conn)
    request = link.next_request()
    expect(request.code == HANDSHAKE and request.sequence == 1, "the first request", request.code)
    link.reply(request, r1=1, sequence=0)
    code, out, err = c.finish(process)
    expect(code == 0 and "0015" in out, "the run goes on unlinked", code, out, err)


def case_oversized_field(c):
    """An accept-text answer longer than the field fails the debugger's read: the run ends."""
    session = "cdBIG%d" % (os.getpid() % 100000)
    server = c.listen(session)
    program = c.program("DBGLOOP")
    process = c.start([program, "-" + session])
    conn, _ = server.accept()
    link = Link(conn)
    while True:
        request = link.next_request()
        if request.code == HANDSHAKE:
            link.reply(request, r1=1)
        elif request.code == COMMAND_DATA:
            text = (program + " D").encode()
            link.reply(request, r2=len(text), data=text)
        elif request.code == ACCEPT_TEXT:
            link.reply(request, r2=100000, data=b"R" * 100)
            break
        else:
            link.reply(request)
    try:
        while True:
            request = link.next_request()
            link.reply(request)
    except LinkClosed:
        pass
    code, out, err = c.finish(process)
    expect(code != 0 and "0015" not in out, "the run ends", code, out, err)


def case_bad_session_name(c):
    """A session name with a character outside the allowed set connects nowhere."""
    program = c.program("DBGLOOP")
    process = c.start([program, "-cd../x"])
    code, out, err = c.finish(process)
    expect(code == 250, "start-up failure", code, out, err)
    expect('Could not connect to DAPO server "cd../x": no response.' in out + err, "the message", out, err)


def main():
    zeprun, programs = sys.argv[1], sys.argv[2]
    cases = [case_debugging_session, case_resume_at_an_address, case_symbols_format_b, case_engine_listens, case_environment, case_refused_reply,
             case_oversized_field, case_bad_session_name]
    passed = failed = 0
    for case in cases:
        try:
            case(Case(zeprun, programs))
            passed += 1
            print("PASS", case.__name__)
        except Exception:  # noqa: BLE001 - every failure is reported with its case
            failed += 1
            print("FAIL", case.__name__)
            traceback.print_exc()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
