#!/usr/bin/env bash
# The request flow's XML exchange under load on loopback: a stencil whose service program
# (SVCMEM, in a session host of its own per session) answers each request, at 1, 16 and 64
# sessions, each session one client sending one request after the other (WEB_SECONDS seconds
# per cell, default 5): requests per second and p50/p99 latency (aim: p99 below 5 ms at 16
# sessions). Beside it in the same run the peer: the same answer from a GnuCOBOL program run
# as CGI behind nginx with fcgiwrap, one process per request (aim: at least 5x its
# throughput). Then WEB_SESSIONS sessions (default 1000) open at once: the resident memory of
# their session hosts and of zephttpd per session (aim: all of them within 8 GiB).
# Run it on an idle machine: bench/web/exchange_table.sh [BUILD]
set -euo pipefail
build=${1:-build}
seconds=${WEB_SECONDS:-5}
many=${WEB_SESSIONS:-1000}
bin=$(cd "$build/bin" && pwd)
programs=$(cd "$build/tests/hosting/programs" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
scratch=$(mktemp -d /tmp/zep-bench-exchange-XXXXXX)
chmod 755 "$scratch"
pids=()
groups=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for group in "${groups[@]}"; do kill -- "-$group" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

mkdir -p "$scratch/www"
printf '{{handler *\\ZepHandler.dll/Default}}{{RunPath(%s)}}{{StartService(SVCMEM)}}{{XMLExchange}}' "$programs" \
  > "$scratch/www/echo.srf"
ZEP_SESSION_INACTIVITY_TIMEOUT=3600 "$bin/zephttpd" --listen 127.0.0.1:0 --web-root "$scratch/www" --threads 8 \
  > "$scratch/zephttpd.out" 2>&1 &
zpid=$!
pids+=("$zpid")
for _ in $(seq 100); do grep -q listening "$scratch/zephttpd.out" && break; sleep 0.1; done
zport=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/.*/\1/p' "$scratch/zephttpd.out")
[[ -n $zport ]] || { cat "$scratch/zephttpd.out" >&2; exit 1; }

# The peer: the same kind of answer from a COBOL program started per request.
peer_port=
nginx=$(command -v nginx || echo /usr/sbin/nginx)
if command -v cobc > /dev/null && command -v fcgiwrap > /dev/null && [[ -x $nginx ]]; then
  mkdir -p "$scratch/peer"
  cat > "$scratch/peer/answer.cbl" << 'COBOL'
       IDENTIFICATION DIVISION.
       PROGRAM-ID. ANSWER.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 QUERY-TEXT PIC X(200).
       PROCEDURE DIVISION.
           ACCEPT QUERY-TEXT FROM ENVIRONMENT "QUERY_STRING".
           DISPLAY "Content-Type: text/xml" X"0A".
           DISPLAY "<answer>" FUNCTION TRIM(QUERY-TEXT) "</answer>".
           STOP RUN.
COBOL
  cobc -x -O -o "$scratch/peer/answer.cgi" "$scratch/peer/answer.cbl"
  # fcgiwrap's workers are a process group of their own, ended together; its socket is open to
  # nginx's workers, which run as another user when nginx starts as root.
  (umask 0000; exec setsid fcgiwrap -c 16 -s "unix:$scratch/peer/fcgi.sock") &
  groups+=("$!")
  peer_port=$($python -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat > "$scratch/peer/nginx.conf" << CONF
worker_processes 1;
daemon off;
pid $scratch/peer/nginx.pid;
error_log $scratch/peer/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $scratch/peer/body;
  proxy_temp_path $scratch/peer/proxy;
  fastcgi_temp_path $scratch/peer/fastcgi;
  uwsgi_temp_path $scratch/peer/uwsgi;
  scgi_temp_path $scratch/peer/scgi;
  server {
    listen 127.0.0.1:$peer_port;
    location /answer {
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME $scratch/peer/answer.cgi;
      fastcgi_pass unix:$scratch/peer/fcgi.sock;
    }
  }
}
CONF
  "$nginx" -p "$scratch/peer" -c "$scratch/peer/nginx.conf" -e "$scratch/peer/error.log" &
  pids+=("$!")
  for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$peer_port/answer?x=1" && break; sleep 0.1; done
fi

echo "XML exchange round trip, ${seconds} s per cell (aims: p99 < 5 ms at 16 sessions; >= 5x the peer)"
printf '%-10s %-22s %12s %10s %10s %8s\n' sessions server requests/s p50-ms p99-ms errors
for n in 1 16 64; do
  read -r s rps p50 p99 err < <($python "$here/exchange_load.py" "$zport" /echo.srf "$n" "$seconds")
  printf '%-10s %-22s %12s %10s %10s %8s\n' "$s" "zephttpd+SVCMEM" "$rps" "$p50" "$p99" "$err"
  if [[ -n $peer_port ]]; then
    read -r s prps pp50 pp99 perr < <($python "$here/exchange_load.py" "$peer_port" "/answer?x=1" "$n" "$seconds")
    ratio=$($python -c "print('%.1f' % ($rps / $prps if $prps else 0))")
    printf '%-10s %-22s %12s %10s %10s %8s   zephttpd %sx\n' "$s" "nginx+fcgiwrap+cobc" "$prps" "$pp50" "$pp99" "$perr" \
      "$ratio"
  fi
done
[[ -n $peer_port ]] || echo "(the CGI peer needs cobc, fcgiwrap and nginx: scripts/install-deps peers)"

# Many sessions open at once: each page of a new client makes a session and its session host.
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2> /dev/null || echo 0; }
before=$(rss_kb "$zpid")
$python - "$zport" "$many" << 'PY'
import http.client, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
for _ in range(count):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    conn.request("GET", "/echo.srf")
    conn.getresponse().read()
    conn.close()
PY
after=$(rss_kb "$zpid")
hosts=0
host_kb=0
for pid in $(pgrep -P "$zpid" zephost || true); do
  hosts=$((hosts + 1))
  host_kb=$((host_kb + $(rss_kb "$pid")))
done
echo
echo "$many more sessions opened, $hosts open in all with those of the load (aim: 1,000 within 8 GiB)"
printf 'session hosts: %d, resident %d MiB in all, %d KiB each\n' "$hosts" $((host_kb / 1024)) \
  $((hosts ? host_kb / hosts : 0))
printf 'zephttpd: %d MiB before, %d MiB after, %d KiB per session\n' $((before / 1024)) $((after / 1024)) \
  $(((after - before) / (many ? many : 1)))
printf 'in all: %d MiB\n' $(((host_kb + after) / 1024))
