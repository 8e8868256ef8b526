"""An IDE's side of the debugging monitor, written from the monitor's WSDL alone: zeep builds
the client from what the server's Gen...WSDL handlers answer. Each scenario checks what the
IDE sees and ends with a line "N passed, M failed".

usage: monitor_ide.py BASE_URL SCENARIO [ARG...]"""
import base64
import http.client
import os
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import schemas  # noqa: E402
import zeep  # noqa: E402

BASE = sys.argv[1]
RESULTS = {"passed": 0, "failed": 0}


def check(what, got, want):
    if got == want:
        RESULTS["passed"] += 1
    else:
        RESULTS["failed"] += 1
        print("FAILED %s: got %r, want %r" % (what, got, want))


def fault(call, *args, **kwargs):
    try:
        call(*args, **kwargs)
    except zeep.exceptions.Fault as f:
        return f.message
    return None


def host():
    return schemas.client(BASE + "?Handler=GenVRLRemoteHostServiceWSDL").service


def dapo():
    return schemas.client(BASE + "?Handler=GenVRLRemoteDapoServiceWSDL").service


def open_connection(service, password="secret", user="root", alias=""):
    return service.TKVOpenConnection(wszHost="server", dwPortNum=80, wszUser=user, wszPasswd=password,
                                     wszOverrideDapoVorireValue=alias, dwSecTimeout=0)


NO_CONNECTION = ("0x80040401 The Velmora ZEP Virelle session cannot be located or has expired. Please close "
                 "and reopen the workspace.")


def scenario_connections():
    s = host()
    check("wrong password", fault(open_connection, s, "wrong"), "0x80070005 Access is denied.")
    check("outside the logon group", fault(open_connection, s, "secret", "nobody"), "0x80070005 Access is denied.")
    first, second = open_connection(s), open_connection(s)
    check("token length", len(first["pwszConnID"]), 32)
    check("two tokens differ", first["pwszConnID"] != second["pwszConnID"], True)
    pairs = first["pszzServerVariablePairs"]
    check("pairs end in two zero bytes", pairs[-2:], b"\0\0")
    names = pairs.split(b"\0")
    check("no credentials among the variables", [n for n in names if n in (b"AUTH_PASSWORD", b"HTTP_AUTHORIZATION")],
          [])
    check("REQUEST_METHOD pair", b"REQUEST_METHOD\0POST\0" in pairs, True)
    check("server info", first["pwszServerInfo"].startswith('SERVER_SOFTWARE="zephttpd/'), True)
    check("process", first["pdwProcessID"] > 0, True)
    conn = first["pwszConnID"]
    dbg = s.TKVPrepareForDapoConnection(wszConnID=conn, wszServiceNameFilter="payroll")
    check("debugging name is not the token", dbg != conn and len(dbg) == 32, True)
    # The debugging name is no connection identifier.
    check("debug name as connection", fault(s.TKVKeepAlive, wszConnID=dbg), NO_CONNECTION)
    check("keep-alive", s.TKVKeepAlive(wszConnID=conn), None)
    check("not implemented", fault(s.TKVGetErrorMessage, wszConnID=conn, dwReturnCode=5),
          "0x80004001 Not implemented")
    check("break of instance 0", fault(s.TKVRequestDapoBreak, wszConnID=conn, nRuntimeInstanceId=0, nReserved=0),
          "0x80070057 The parameter is incorrect.")
    check("break of nobody", fault(s.TKVRequestDapoBreak, wszConnID=conn, nRuntimeInstanceId=77, nReserved=0),
          "0x80040301 The Velmora ZEP session cannot be located or has expired.")
    opts = s.TKVSetDebuggingOptions(wszConnID=conn, nRuntimeInstanceId=0, nsecSession=-1, nsecService=-1)
    check("options without attachment", [opts[k] for k in ("pnsecSessionTime", "pnsecServiceTime")], [-1, -1])
    poll = dapo().TKVGetDapoCommand(wszConnID=conn, msKeepAliveInterval=200, hrResponseCode=0, blobLastResponse=b"",
                                    pnInstanceId=0)
    check("idle poll", (poll["pnDapoAction"], poll["pnInstanceId"]), (3, 0))
    check("poll of another service's fault", fault(dapo().TKVGetDapoCommand, wszConnID="x" * 32,
                                                   msKeepAliveInterval=1, hrResponseCode=0, blobLastResponse=b"",
                                                   pnInstanceId=0), "0x80040401 Unknown Application Error")
    alias = open_connection(s, alias="*")
    again = open_connection(s, alias="*")
    check("alias reused", s.TKVPrepareForDapoConnection(wszConnID=again["pwszConnID"], wszServiceNameFilter=""), "*")
    check("bad alias", fault(open_connection, s, "secret", "root", "a;b"), "0x80070057 The parameter is incorrect.")
    s.TKVCloseConnection(wszConnID=alias["pwszConnID"])
    s.TKVCloseConnection(wszConnID=conn)
    compiler = schemas.client(BASE + "?Handler=GenVRLRemoteCompilerServiceWSDL").service
    check("compiler", fault(compiler.TKVCompiler, wszConnID=conn, wszUser="u", wszPasswd="p"),
          "0x80004001 Not implemented")


def raw_post(handler, body, headers=None):
    url = urllib.parse.urlsplit(BASE)
    connection = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
    all_headers = {"Content-Type": "text/xml; charset=utf-8"}
    all_headers.update(headers or {})
    connection.request("POST", url.path + "?Handler=" + handler, body=body, headers=all_headers)
    answer = connection.getresponse()
    return answer.status, answer.read().decode("utf-8", "replace")


def envelope(inner, prolog=""):
    return ('<?xml version="1.0"?>' + prolog +
            '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" xmlns:m="urn:ZepMonitorService">'
            '<s:Body>' + inner + '</s:Body></s:Envelope>').encode()


def scenario_wire():
    """Faults and hostile requests as bytes on the wire, whatever the SOAPAction says."""
    keep = '<m:TKVKeepAlive><wszConnID>nosuch</wszConnID></m:TKVKeepAlive>'
    cases = [
        ("no SOAPAction", envelope(keep), {}, 500, "<faultstring>" + NO_CONNECTION + "</faultstring>"),
        ("another SOAPAction", envelope(keep), {"SOAPAction": '"#TKVOpenFile"'}, 500, NO_CONNECTION),
        ("a DOCTYPE", envelope(keep, '<!DOCTYPE x [<!ENTITY a "b">]>'), {}, 500,
         "<faultcode>SOAP-ENV:Client</faultcode><faultstring>A document type declaration is not allowed"),
        ("an external entity", envelope('<m:TKVKeepAlive><wszConnID>&x;</wszConnID></m:TKVKeepAlive>',
                                        '<!DOCTYPE s:Envelope [<!ENTITY x SYSTEM "file:///etc/passwd">]>'), {}, 500,
         "A document type declaration is not allowed"),
        ("not XML", b"<oops", {}, 500, "The request is not well-formed XML"),
        ("too large", b" " * (8 * 1024 * 1024 + 1), {}, 413, "The request is too large"),
    ]
    for what, body, headers, status, part in cases:
        got_status, text = raw_post("VRLRemoteHostService", body, headers)
        check(what + " status", got_status, status)
        check(what + " text", part in text, True)
        check(what + " no passwd content", "root:" in text, False)


def scenario_plain_http():
    """Behind the trusted proxy, the client is the address it names."""
    call = envelope('<m:TKVOpenConnection><wszHost>h</wszHost><dwPortNum>0</dwPortNum><wszUser>root</wszUser>'
                    '<wszPasswd>secret</wszPasswd><wszOverrideDapoVorireValue/><dwSecTimeout>0</dwSecTimeout>'
                    '</m:TKVOpenConnection>')
    cases = [({"X-Forwarded-For": "192.0.2.7", "X-Forwarded-Proto": "http"}, 500),
             ({"X-Forwarded-For": "192.0.2.7", "X-Forwarded-Proto": "https"}, 200),
             ({}, 200)]
    for headers, status in cases:
        got, text = raw_post("VRLRemoteHostService", call, headers)
        check("open with %r" % headers, got, status)
        if status == 500:
            check("refusal text", "<faultstring>0x80070005 Access is denied.</faultstring>" in text, True)
        check("the password is not echoed", "secret" in text, False)


def scenario_launcher(curl):
    s = host()
    conn = open_connection(s)["pwszConnID"]
    dbg = s.TKVPrepareForDapoConnection(wszConnID=conn, wszServiceNameFilter="")
    launch = BASE + "?Handler=VRLLauncher"

    def head(query):
        return subprocess.run([curl, "-s", "-o", "/dev/null", "-D", "-", launch + query],
                              capture_output=True).stdout.decode("latin-1")

    answer = head("&url=%2Fapp%2Fpage.srf&db=" + dbg)
    check("302", answer.split("\r\n")[0].split(" ")[1], "302")
    check("location", "Location: /app/page.srf\r\n" in answer, True)
    check("cookie", "Set-Cookie: DEBUG_VORIRE=" + dbg + "; path=/; HttpOnly; SameSite=Lax\r\n" in answer, True)
    for what, query in [("no db", "&url=%2Fa"), ("no url", "&db=" + dbg), ("not a connection", "&url=%2Fa&db=zz"),
                        ("the token itself", "&url=%2Fa&db=" + conn),
                        ("another origin", "&url=http%3A%2F%2Fevil.example%2F&db=" + dbg),
                        ("scheme-relative", "&url=%2F%2Fevil.example%2F&db=" + dbg),
                        ("header injection", "&url=%2Fa%0D%0ASet-Cookie%3A%20x%3Dy&db=" + dbg)]:
        check("launcher " + what, head(query).split("\r\n")[0].split(" ")[1], "500")
    same = head("&url=" + urllib.parse.quote(BASE.rsplit("/", 1)[0] + "/x.srf", safe="") + "&db=" + dbg)
    check("same origin", same.split("\r\n")[0].split(" ")[1], "302")
    s.TKVCloseConnection(wszConnID=conn)


def scenario_files(root, outside):
    s = host()
    conn = open_connection(s)["pwszConnID"]

    def call(name, **kwargs):
        return getattr(s, name)(wszConnID=conn, **kwargs)

    def err(name, **kwargs):
        return fault(getattr(s, name), wszConnID=conn, **kwargs)

    def put(path, data):
        with open(path, "wb") as f:
            f.write(data)

    def read(path):
        with open(path, "rb") as f:
            return f.read()

    def open_file(name, create, access=0xC0000000):
        return call("TKVOpenFile", wszName=name, enumAccessMode=access, enumCreateMode=create, enumShareMode=1,
                    dwFlagsAndAttributes=0)

    def write(fd, data, count=None, pos=0, mode=0):
        return call("TKVWriteFile", fd=fd, buffer=data, dwBytesToWrite=len(data) if count is None else count,
                    dwSeekPos=pos, dwSeekMode=mode)

    p = lambda name: os.path.join(root, name)  # noqa: E731
    # Create modes and close modes.
    put(p("t34.txt"), b"old")
    o = open_file(p("t34.txt"), 34)
    temps = [n for n in os.listdir(root) if n.startswith("ZEP")]
    check("34 writes to a temporary copy", len(temps), 1)
    check("34 on an existing file has no mark", o["pdwFileAttributes"] & 0x80000000, 0)
    write(o["pfd"], b"new")
    check("old content while open", read(p("t34.txt")), b"old")
    call("TKVCloseFile", fd=o["pfd"], enumCloseMode=0)
    check("34 close 0 replaces", read(p("t34.txt")), b"new")
    check("34 leaves no backup", sorted(n for n in os.listdir(root) if n.startswith("t34") or n.startswith("ZEP")),
          ["t34.txt"])
    put(p("t66.txt"), b"first")
    o = open_file(p("t66.txt"), 66)
    write(o["pfd"], b"second")
    call("TKVCloseFile", fd=o["pfd"], enumCloseMode=0)
    check("66 replaces", read(p("t66.txt")), b"second")
    check("66 keeps .bak", read(p("t66.txt.bak")), b"first")
    o = open_file(p("fresh34.txt"), 34)
    check("34 new file: no copy, no mark", (o["pdwFileAttributes"] & 0x80000000,
                                            [n for n in os.listdir(root) if n.startswith("ZEP")]), (0, []))
    call("TKVCloseFile", fd=o["pfd"], enumCloseMode=2)
    check("34 new file stays after close 2", os.path.exists(p("fresh34.txt")), True)
    o = open_file(p("m1.txt"), 1)
    check("create mode 1 marks", o["pdwFileAttributes"] & 0x80000000, 0x80000000)
    call("TKVCloseFile", fd=o["pfd"], enumCloseMode=2)
    check("close 2 deletes the marked file", os.path.exists(p("m1.txt")), False)
    for close, stays in [(0, False), (1, True)]:
        o = open_file(p("t17.txt"), 17)
        call("TKVCloseFile", fd=o["pfd"], enumCloseMode=close)
        check("17 close %d" % close, os.path.exists(p("t17.txt")), stays)
    put(p("t34d.txt"), b"keep")
    o = open_file(p("t34d.txt"), 34)
    write(o["pfd"], b"discard")
    call("TKVCloseFile", fd=o["pfd"], enumCloseMode=3)
    check("close 3 discards the copy", (read(p("t34d.txt")), [n for n in os.listdir(root) if n.startswith("ZEP")]),
          (b"keep", []))
    check("unknown fd", err("TKVCloseFile", fd=999, enumCloseMode=0), "0x80070006 The handle is invalid.")
    check("fd 0", err("TKVCloseFile", fd=0, enumCloseMode=0), "0x80070006 The handle is invalid.")
    # Writes, reads, positions.
    o = open_file(p("w.bin"), 2)
    fd = o["pfd"]
    w = write(fd, b"0123456789", 5000)
    check("zero fill", (w["pdwBytesWritten"], w["pdwNewFilePos"]), (5000, 5000))
    check("zero bytes", read(p("w.bin")), b"0123456789" + b"\0" * 4990)
    check("short write", write(fd, b"abcdefghij", 4, 0, 0)["pdwBytesWritten"], 4)
    r = call("TKVReadFile", fd=fd, dwBytesToRead=6, dwSeekPos=2, dwSeekMode=0)
    check("read", (r["pBuffer"], r["pdwBytesRead"], r["pdwNewFilePos"]), (b"cd4567", 6, 8))
    r = call("TKVReadFile", fd=fd, dwBytesToRead=100, dwSeekPos=4, dwSeekMode=2)
    check("read past the end is short", (r["pBuffer"], r["pdwBytesRead"]), (None, 0))
    r = call("TKVReadFile", fd=fd, dwBytesToRead=0xFFFFFFFF, dwSeekPos=0, dwSeekMode=0)
    check("huge read is short", r["pdwBytesRead"], 5000)
    check("bad seek mode", err("TKVReadFile", fd=fd, dwBytesToRead=1, dwSeekPos=0, dwSeekMode=7),
          "0x80070057 The parameter is incorrect.")
    check("zero fill cap", err("TKVWriteFile", fd=fd, buffer=b"", dwBytesToWrite=0xFFFFFFFF, dwSeekPos=0,
                               dwSeekMode=0), "0x80070057 The parameter is incorrect.")
    big = 5 * 1024 ** 3
    check("seek beyond 4 GB", call("TKVSetFilePosition", fd=fd, qwOffset=big, enumMethod=0), big)
    check("position beyond 4 GB", call("TKVGetFilePosition", fd=fd), big)
    check("bad method", err("TKVSetFilePosition", fd=fd, qwOffset=0, enumMethod=3),
          "0x80070057 The parameter is incorrect.")
    info = call("TKVGetOpenFileInfo", fd=fd)
    check("open file info", (info["pdwFileAttributes"], info["pqwFileSize"]), (0x20, 5000))
    call("TKVCloseFile", fd=fd, enumCloseMode=1)
    info = call("TKVGetFileInfo", wszName=p("w.bin"))
    check("file info", (info["pdwFileAttributes"], info["pqwFileSize"]), (0x20, 5000))
    check("file info of a missing file", err("TKVGetFileInfo", wszName=p("nope")),
          "0x80070002 The system cannot find the file specified.")
    call("TKVRemoveFile", wszName=p("w.bin"), bOverrideRO=0)
    check("removed", os.path.exists(p("w.bin")), False)
    # Directories: 250 visible entries in blocks of 100, with and without a trailing slash.
    os.mkdir(p("many"))
    for i in range(250):
        put(p("many/f%03d" % i), b"")
    put(p("many/.hidden"), b"")
    for given in (p("many"), p("many") + "\\"):
        h = call("TKVOpenDirectory", wszDirectory=given, dwFindType=0)
        check("second open", err("TKVOpenDirectory", wszDirectory=given, dwFindType=0),
              "0x8000ffff Catastrophic failure")
        check("count 50", err("TKVReadDirectory", dwDirHandle=h, dwCount=50), "0x80070057 The parameter is incorrect.")
        counts, names = [], []
        for _ in range(4):
            block = call("TKVReadDirectory", dwDirHandle=h, dwCount=100)
            counts.append(block["pdwCountRead"])
            names += [e["st_name"] for e in block["statBuffer"][:block["pdwCountRead"]]]
        check("blocks " + given, counts, [100, 100, 50, 0])
        check("names " + given, names, ["f%03d" % i for i in range(250)])
        check("wrong handle", err("TKVCloseDirectory", dwDirHandle=h + 1), "0x80070006 The handle is invalid.")
        check("handle -1", err("TKVReadDirectory", dwDirHandle=0xFFFFFFFF, dwCount=100),
              "0x8000ffff Catastrophic failure")
        call("TKVCloseDirectory", dwDirHandle=h)
    h = call("TKVOpenDirectory", wszDirectory=root, dwFindType=2)
    block = call("TKVReadDirectory", dwDirHandle=h, dwCount=100)
    check("directories only", [(e["st_name"], e["st_mode"]) for e in block["statBuffer"][:block["pdwCountRead"]]],
          [("many", 0x10)])
    call("TKVCloseDirectory", dwDirHandle=h)
    # The selected directory.
    check("relative select", err("TKVSelectDirectory", wszDirectory="many"), "0x800700a1 The specified path is invalid.")
    check("UNC select", err("TKVSelectDirectory", wszDirectory="\\\\server\\share"),
          "0x800700a1 The specified path is invalid.")
    check("missing select", err("TKVSelectDirectory", wszDirectory=p("none")),
          "0x80070003 The system cannot find the path specified.")
    call("TKVSelectDirectory", wszDirectory=p("many") + "/")
    check("selected", call("TKVGetDefaultDirectory"), p("many"))
    check("temp directory", bool(call("TKVGetTempDirectory")), True)
    # Nothing outside the roots: not by name, not through ".." and not through a link.
    os.symlink(outside, p("link"))
    denied = "0x80070005 Access is denied."
    for what, name in [("outside", os.path.join(outside, "secret.txt")), ("dotdot", p("../outside/secret.txt")),
                       ("link", p("link/secret.txt")), ("etc", "/etc/passwd")]:
        check("open " + what, err("TKVOpenFile", wszName=name, enumAccessMode=0x80000000, enumCreateMode=3,
                                  enumShareMode=1, dwFlagsAndAttributes=0), denied)
        check("info " + what, err("TKVGetFileInfo", wszName=name), denied)
        check("remove " + what, err("TKVRemoveFile", wszName=name, bOverrideRO=1), denied)
    check("the link itself is not opened", err("TKVOpenFile", wszName=p("link"), enumAccessMode=0x80000000,
                                               enumCreateMode=3, enumShareMode=1, dwFlagsAndAttributes=0), denied)
    check("select outside", err("TKVSelectDirectory", wszDirectory=outside), denied)
    check("list outside", err("TKVOpenDirectory", wszDirectory=outside, dwFindType=0), denied)
    check("outside untouched", sorted(os.listdir(outside)), ["secret.txt"])
    s.TKVCloseConnection(wszConnID=conn)


def scenario_shares(root):
    """Share modes as the system keeps them, across connections: an open that an earlier open's
    sharing does not allow, or whose sharing does not allow the earlier one, is refused (and cuts
    nothing); a file open without delete sharing is not removed; the flags of an open."""
    s = host()
    first, second = open_connection(s)["pwszConnID"], open_connection(s)["pwszConnID"]
    R, W, DEL, DEFAULT = 0x80000000, 0x40000000, 0x10000, 0x120089
    SR, SW, SD = 1, 2, 4
    busy = "0x80070020 The process cannot access the file because it is being used by another process."
    denied = "0x80070005 Access is denied."
    path = os.path.join(root, "shared.txt")
    with open(path, "wb") as f:
        f.write(b"content")

    def open_file(conn, access, share, create=3, flags=0, name=path):
        return s.TKVOpenFile(wszConnID=conn, wszName=name, enumAccessMode=access, enumCreateMode=create,
                             enumShareMode=share, dwFlagsAndAttributes=flags)

    def close(conn, fd, mode=1):
        s.TKVCloseFile(wszConnID=conn, fd=fd, enumCloseMode=mode)

    cases = [
        ("readers sharing reading", (R, SR), (R, SR), None),
        ("a writer where reading only is shared", (R, SR), (W, SR | SW), busy),
        ("a writer where writing is shared", (R, SR | SW), (W, SR | SW), None),
        ("a reader not sharing the writer's writing", (W, SR | SW), (R, SR), busy),
        ("a reader where nothing is shared", (R, 0), (R, SR | SW), busy),
        ("the default access", (DEFAULT, SR), (DEFAULT, SR), None),
        ("deleting where deleting is shared", (R, SR | SD), (DEL, SR | SW | SD), None),
        ("deleting where it is not", (R, SR), (DEL, SR | SW | SD), busy),
        ("a cut where reading only is shared", (R, SR), (W, SR | SW, 2), busy),
    ]
    def attempt(conn, *args):
        """The fault text of an open, None when it opens (and is closed again)."""
        try:
            close(conn, open_file(conn, *args)["pfd"])
        except zeep.exceptions.Fault as f:
            return f.message
        return None

    for what, (access1, share1), later, expected in cases:
        held = open_file(first, access1, share1)["pfd"]
        got = attempt(second, *later)
        check(what, got, expected)
        check(what + " also in its own connection", attempt(first, *later), expected)
        close(first, held)
        with open(path, "rb") as f:
            check(what + ": the file kept", f.read(), b"content")
    held = open_file(first, R, SR)["pfd"]
    check("remove while not shared for deleting", fault(s.TKVRemoveFile, wszConnID=second, wszName=path,
                                                        bOverrideRO=0), busy)
    close(first, held)
    check("once closed it opens", attempt(second, W, 0), None)
    # Flags: a file made read-only is written by its maker only; a file to go on closing goes.
    made = os.path.join(root, "made.txt")
    o = open_file(first, R | W, 0, create=1, flags=0x1, name=made)
    check("made read-only", o["pdwFileAttributes"], 0x80000021)
    w = s.TKVWriteFile(wszConnID=first, fd=o["pfd"], buffer=b"abc", dwBytesToWrite=3, dwSeekPos=0, dwSeekMode=0)
    check("its maker writes", w["pdwBytesWritten"], 3)
    close(first, o["pfd"])
    check("no other writer", attempt(first, W, SR, 3, 0, made), denied)
    check("nor a cut", attempt(first, R, SR, 5, 0, made), denied)
    check("a reader", attempt(first, R, SR, 3, 0, made), None)
    with open(made, "rb") as f:
        check("the content kept", f.read(), b"abc")
    gone = os.path.join(root, "gone.txt")
    o = open_file(first, R | W, 0, create=2, flags=0x04000000, name=gone)
    close(first, o["pfd"], mode=1)
    check("deleted on closing", os.path.exists(gone), False)
    # The creation time: the file system's birth time, as stat(1) reads it, in local seconds.
    born = int(subprocess.run(["stat", "-c", "%W", made], capture_output=True, text=True).stdout or 0)
    if born > 0:
        info = s.TKVGetFileInfo(wszConnID=first, wszName=made)
        check("creation time", info["pqwCreationTime"], born + time.localtime(born).tm_gmtoff)
    for conn in (first, second):
        s.TKVCloseConnection(wszConnID=conn)


def reply(request, r1=0, r2=0, r3=0, data=b""):
    """The IDE's reply to an engine's request: reply code 1, the echoed sequence number, status 0."""
    sequence = struct.unpack("<I", request[20:24])[0]
    body = struct.pack("<I12xI8xIIII", 1, sequence, 0, r1, r2, r3) + data
    return struct.pack(">I", 4 + len(body)) + body


def scenario_debug(page_url, curl):
    """A service program started by a page with {{Debug(ON)}} connects its debugger to the IDE."""
    s, d = host(), dapo()
    conn = open_connection(s, alias="*")["pwszConnID"]
    check("prepared", s.TKVPrepareForDapoConnection(wszConnID=conn, wszServiceNameFilter="svcmem"), "*")
    page = subprocess.Popen([curl, "-s", "-m", "60", page_url], stdout=subprocess.PIPE)
    seen, instance, code, answer = [], 0, 0, b""
    for _ in range(30):
        try:
            r = d.TKVGetDapoCommand(wszConnID=conn, msKeepAliveInterval=20000, hrResponseCode=code,
                                    blobLastResponse=answer, pnInstanceId=instance)
        except zeep.exceptions.Fault as f:
            # An answer to an engine whose web session has ended meanwhile finds no attachment.
            seen.append("gone" if f.message.startswith("0x80040301 ") else f.message)
            break
        action, blob = r["pnDapoAction"], r["pblobNextRequest"] or b""
        instance, code, answer = r["pnInstanceId"], 0, b""
        if action == 1:
            seen.append("connected")
        elif action == 4:
            request = struct.unpack("<I", blob[4:8])[0]
            if request == 61504:
                seen.append("handshake")
                answer = reply(blob, r1=1)
            elif request == 61462:
                texts = blob[24:].split(b"\0")
                seen.append(("command data", texts[0], texts[1]))
                # The IDE ends the run at once: it asks for termination of the engine it knows.
                term = s.TKVRequestDapoTermination(wszConnID=conn, nRuntimeInstanceId=instance, nReserved=0)
                seen.append(("termination", term))
                answer = reply(blob)
            else:
                seen.append(request)
                answer = reply(blob)
        elif action == 2:
            seen.append("disconnected")
            break
        elif action == 3:
            instance = 0
    page.communicate()
    check("debugging conversation", seen[:4],
          ["connected", "handshake", ("command data", b"NONAME -D -ccr@0000 -D", b"SVCMEM"), ("termination", None)])
    check("ended " + repr(seen[3:]), seen[-1] in ("disconnected", "gone"), True)
    s.TKVCloseConnection(wszConnID=conn)


HANDSHAKE, COMMAND_DATA, DISPLAY_TEXT, SHOW_POSITION, ACCEPT_TEXT, END_SESSION = 61504, 61462, 61457, 61460, 61490, 61512


class Dialogue:
    """An IDE's debugging session over the long poll, as its debugger window runs it: it answers
    the engine's connection with `connect_code`, the start-up exchange with the command line to
    run (the service's name and the debugger's run option), types `commands` at the debugger's
    prompts (then "R") and keeps what the debugger shows: its lines, prompts and positions."""

    def __init__(self, conn, commands, connect_code=0):
        self.conn, self.commands, self.connect_code = conn, list(commands), connect_code
        self.actions, self.codes, self.command_data, self.instance = [], [], None, 0
        self.lines, self.prompts, self.positions, self.current = [], [], [], b""

    def run(self, rounds=400):
        d = dapo()
        instance, code, response = 0, 0, b""
        for _ in range(rounds):
            try:
                r = d.TKVGetDapoCommand(wszConnID=self.conn, msKeepAliveInterval=20000, hrResponseCode=code,
                                        blobLastResponse=response, pnInstanceId=instance)
            except zeep.exceptions.Fault as f:
                # An answer to an engine whose web session has ended meanwhile finds no attachment.
                self.actions.append("gone" if f.message.startswith("0x80040301 ") else f.message)
                return
            action, blob = r["pnDapoAction"], r["pblobNextRequest"] or b""
            instance, code, response = r["pnInstanceId"], 0, b""
            if instance:
                self.instance = instance
            if action != 3 and (not self.actions or self.actions[-1] != action or action != 4):
                self.actions.append(action)
            if action == 1:
                code = self.connect_code
            elif action == 4:
                response = self.answer(blob)
            elif action == 2:
                return
            elif action == 3:
                instance = 0

    def answer(self, blob):
        code, arg1, arg2, arg3 = struct.unpack("<4I", blob[4:20])
        data = blob[24:]
        self.codes.append(code)
        if code == HANDSHAKE:
            return reply(blob, r1=1)
        if code == COMMAND_DATA:
            self.command_data = data.split(b"\0")[:2]
            command = self.command_data[1] + b" D"
            return reply(blob, r2=len(command), data=command)
        if code == DISPLAY_TEXT:
            if arg2 == 1:
                self.current += data[:arg1]
            else:
                self.lines.append(self.current.decode("latin-1"))
                self.current = b""
            return reply(blob)
        if code == SHOW_POSITION:
            self.positions.append((data[:arg1].decode("latin-1"), arg2, arg3))
            return reply(blob)
        if code == ACCEPT_TEXT:
            prompt = self.current.decode("latin-1")
            self.prompts.append(prompt)
            typed = self.commands.pop(0) if self.commands else "R"
            self.lines.append(prompt + typed)
            self.current = b""
            return reply(blob, r2=len(typed), data=typed.encode("latin-1"))
        return reply(blob)


def scenario_dialogue(page_url, curl):
    """A whole debugging run of a service program started by a page: the IDE accepts the engine,
    stops at the first statement, sets a breakpoint, resumes to it, shows an item, steps, clears
    the breakpoints and resumes to the end of the run; the page gets its answer."""
    s = host()
    conn = open_connection(s, alias="*")["pwszConnID"]
    s.TKVPrepareForDapoConnection(wszConnID=conn, wszServiceNameFilter="svcdbg")
    page = subprocess.Popen([curl, "-s", "-m", "120", "-d", "<a>ping</a>", "-H", "Content-Type: text/xml", page_url],
                            stdout=subprocess.PIPE)
    talk = Dialogue(conn, ["B 12", "R", "D GREETING", "S", "C", "R"])
    talk.run()
    out = page.communicate()[0].decode("latin-1")
    check("the engine connects, talks and goes", (talk.actions[:2], talk.actions[-1]), ([1, 4], 2))
    check("start-up", talk.codes[:3], [HANDSHAKE, COMMAND_DATA, 61507])
    check("command data", talk.command_data, [b"NONAME -D -ccr@0000 -D", b"SVCDBG"])
    p = talk.prompts
    check("the first stop", p[:2], ["ST 10 SVCDBG C? ", "10 SVCDBG C? "])
    check("its position", talk.positions[:1], [("SVCDBG", 10, 0)])
    check("the breakpoint", p[2:3], ["BP 12 SVCDBG C? "])
    check("the breakpoint's position", ("SVCDBG", 12, 0) in talk.positions, True)
    check("the item shown", [line for line in talk.lines if line.startswith("0 ANS  ")][:1], ["0 ANS  HELLO   "])
    check("the step", p[4:6], ["ST 13 SVCDBG C? ", "13 SVCDBG C? "])
    check("the stop at STOP RUN", p[6:7], ["SR 13 SVCDBG C? "])
    check("prompts", len(p), 7)
    check("the session ends", talk.codes[-1], END_SESSION)
    check("the page's answer", "ping" in out, True)
    s.TKVCloseConnection(wszConnID=conn)


def scenario_break(page_url, curl):
    """The IDE breaks into a service program that waits for its browser's second request: the
    engine stops at the statement after the wait, with the stop of a break from outside."""
    s = host()
    conn = open_connection(s, alias="*")["pwszConnID"]
    s.TKVPrepareForDapoConnection(wszConnID=conn, wszServiceNameFilter="svcbrk")
    jar = os.path.join(os.environ.get("TMPDIR", "/tmp"), "monitor-break-%d.jar" % os.getpid())

    def page(body):
        return subprocess.Popen([curl, "-s", "-m", "120", "-b", jar, "-c", jar, "-d", body, "-H",
                                 "Content-Type: text/xml", page_url], stdout=subprocess.PIPE)

    first = page("<a>one</a>")
    talk = Dialogue(conn, [])
    seen = {}

    def browser():
        # The first answer has come: the program waits for the second request.
        seen["first"] = first.communicate()[0].decode("latin-1")
        seen["break"] = s.TKVRequestDapoBreak(wszConnID=conn, nRuntimeInstanceId=talk.instance, nReserved=0)
        seen["second"] = page("<a>two</a>").communicate()[0].decode("latin-1")

    user = threading.Thread(target=browser)
    user.start()
    talk.run()
    user.join()
    os.remove(jar)
    check("the stops", talk.prompts, ["ST 10 SVCBRK C? ", "BF 13 SVCBRK C? ", "SR 15 SVCBRK C? "])
    check("the break's position", ("SVCBRK", 13, 0) in talk.positions, True)
    check("the break asked", seen.get("break", "not asked"), None)
    check("both pages answered", ("one" in seen.get("first", ""), "two" in seen.get("second", "")), (True, True))
    check("the session ends", talk.codes[-1:], [END_SESSION])
    s.TKVCloseConnection(wszConnID=conn)


def scenario_refused(page_url, curl):
    """The IDE refuses the engine's connection: the engine is told, makes no link and asks
    nothing; its run ends and the page is answered."""
    s = host()
    conn = open_connection(s, alias="*")["pwszConnID"]
    s.TKVPrepareForDapoConnection(wszConnID=conn, wszServiceNameFilter="svcdbg")
    page = subprocess.Popen([curl, "-s", "-m", "60", "-d", "<a>ping</a>", "-H", "Content-Type: text/xml", page_url],
                            stdout=subprocess.PIPE)
    talk = Dialogue(conn, [], connect_code=-2147467259)  # E_FAIL
    talk.run(rounds=10)
    out = page.communicate()[0].decode("latin-1")
    check("connected, refused, gone", (talk.actions[0], talk.actions[-1] in (2, "gone")), (1, True))
    check("no request after the refusal", talk.codes, [])
    check("the page tells of the ended service", ("ping" in out, "The session has ended." in out), (False, True))
    s.TKVCloseConnection(wszConnID=conn)


def main():
    scenario = sys.argv[2]
    globals()["scenario_" + scenario](*sys.argv[3:])
    print("%d passed, %d failed" % (RESULTS["passed"], RESULTS["failed"]))
    return 0 if RESULTS["failed"] == 0 and RESULTS["passed"] > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
