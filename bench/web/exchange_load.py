#!/usr/bin/env python3
"""Load of one kind of page: S sessions (each its own cookie jar, when the server sets one),
one client thread per session, each sending GETs of PATH one after the other for SECONDS.
Prints one line: sessions, requests per second, p50 and p99 latency in milliseconds, errors.

Usage: exchange_load.py PORT PATH SESSIONS SECONDS
"""
import http.client
import sys
import threading
import time


def main():
    port, path, sessions, seconds = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    latencies = [[] for _ in range(sessions)]
    errors = [0] * sessions
    start = threading.Barrier(sessions + 1)
    stop_at = [0.0]

    def client(k):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        cookie = None

        def get():
            nonlocal cookie
            conn.request("GET", path, headers={"Cookie": cookie} if cookie else {})
            answer = conn.getresponse()
            answer.read()
            made = answer.getheader("Set-Cookie")
            if made and made.startswith("VORIRE="):
                cookie = made.split(";", 1)[0]
            return answer.status

        if get() != 200:  # the session's first page starts its program
            errors[k] += 1
        start.wait()
        while time.monotonic() < stop_at[0]:
            began = time.perf_counter()
            status = get()
            latencies[k].append(time.perf_counter() - began)
            if status != 200:
                errors[k] += 1
        conn.close()

    threads = [threading.Thread(target=client, args=(k,)) for k in range(sessions)]
    for t in threads:
        t.start()
    stop_at[0] = time.monotonic() + 3600
    start.wait()
    began = time.monotonic()
    stop_at[0] = began + seconds
    for t in threads:
        t.join()
    elapsed = time.monotonic() - began
    all_ms = sorted(x * 1000 for run in latencies for x in run)
    if not all_ms:
        print("%d 0 - - %d" % (sessions, sum(errors)))
        return
    p50 = all_ms[len(all_ms) // 2]
    p99 = all_ms[min(len(all_ms) - 1, int(len(all_ms) * 0.99))]
    print("%d %.0f %.2f %.2f %d" % (sessions, len(all_ms) / elapsed, p50, p99, sum(errors)))


if __name__ == "__main__":
    main()
