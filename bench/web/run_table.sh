#!/usr/bin/env bash
# The web server host under load on loopback: a static file and the test handler's page from
# zephttpd, beside nginx-light serving the same static file in the same run, at 1, 16 and 64
# connections (wrk, WEB_SECONDS seconds per cell, default 5). Prints requests per second, the
# ratio of the handler page to nginx's static file (aim: 0.5 or more), the handler page's 99th
# percentile latency (aim: below 2 ms at 16 connections) and the errors (aim: none); then
# zephttpd's resident memory before and after 100,000 more requests of the handler page
# (aim: flat). Run it on an idle machine: bench/web/run_table.sh [BUILD]
set -euo pipefail
build=${1:-build}
seconds=${WEB_SECONDS:-5}
bin=$(cd "$build/bin" && pwd)
for tool in wrk curl python3; do
  command -v "$tool" > /dev/null || { echo "run_table.sh: $tool is missing (scripts/install-deps)" >&2; exit 2; }
done
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx ]] || { echo "run_table.sh: nginx is missing (scripts/install-deps)" >&2; exit 2; }

scratch=$(mktemp -d /tmp/zep-bench-web-XXXXXX)
chmod 755 "$scratch"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

mkdir -p "$scratch/www" "$scratch/nginx"
head -c 4096 /dev/zero | tr '\0' 'x' > "$scratch/www/page.html"
printf '<html><body>{{handler *\\TestHandler.dll/Default}}</body></html>\n' > "$scratch/www/hello.srf"

"$bin/zephttpd" --listen 127.0.0.1:0 --web-root "$scratch/www" > "$scratch/zephttpd.out" 2>&1 &
zpid=$!
pids+=("$zpid")
for _ in $(seq 100); do grep -q listening "$scratch/zephttpd.out" && break; sleep 0.1; done
zport=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/.*/\1/p' "$scratch/zephttpd.out")
[[ -n $zport ]] || { cat "$scratch/zephttpd.out" >&2; exit 1; }

nport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$scratch/nginx/nginx.conf" << CONF
worker_processes 1;
daemon off;
pid $scratch/nginx/nginx.pid;
error_log $scratch/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $scratch/nginx/body;
  proxy_temp_path $scratch/nginx/proxy;
  fastcgi_temp_path $scratch/nginx/fastcgi;
  uwsgi_temp_path $scratch/nginx/uwsgi;
  scgi_temp_path $scratch/nginx/scgi;
  server { listen 127.0.0.1:$nport; root $scratch/www; }
}
CONF
"$nginx" -p "$scratch/nginx" -c "$scratch/nginx/nginx.conf" -e "$scratch/nginx/error.log" &
pids+=("$!")
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$nport/page.html" && break; sleep 0.1; done

# One session for every request of the handler page, as one browser would keep it.
cookie=$(curl -s -D - -o /dev/null "http://127.0.0.1:$zport/hello.srf" | sed -n 's/^Set-Cookie: \(VORIRE=[0-9a-f]*\).*/\1/p')

# wrk's numbers: requests per second, the 99th percentile in ms, errors and non-2xx answers.
measure() {
  local conns=$1 url=$2 threads=$(( $1 < 4 ? $1 : 4 ))
  local out
  out=$(wrk -t "$threads" -c "$conns" -d "${seconds}s" --latency -H "Cookie: $cookie" "$url")
  python3 - "$out" << 'PY'
import re, sys
text = sys.argv[1]
def ms(value):
    number, unit = re.match(r"([\d.]+)(us|ms|s)", value).groups()
    return float(number) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
p99 = ms(re.search(r"\s99%\s+(\S+)", text).group(1))
errors = sum(int(n) for n in re.findall(r"(?:connect|read|write|timeout) (\d+)", text))
non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
errors += int(non2xx.group(1)) if non2xx else 0
print(f"{rps:.0f} {p99:.3f} {errors}")
PY
}

printf '%-6s %14s %14s %14s %9s %12s %12s %7s\n' conns nginx-static zep-static zep-handler ratio handler-p99 aim-p99 errors
for conns in 1 16 64; do
  read -r nrps _ nerr <<< "$(measure "$conns" "http://127.0.0.1:$nport/page.html")"
  read -r srps _ serr <<< "$(measure "$conns" "http://127.0.0.1:$zport/page.html")"
  read -r hrps hp99 herr <<< "$(measure "$conns" "http://127.0.0.1:$zport/hello.srf")"
  ratio=$(python3 -c "print(f'{$hrps / $nrps:.2f}')")
  aim=$([[ $conns == 16 ]] && echo "< 2 ms" || echo "-")
  printf '%-6s %12s/s %12s/s %12s/s %9s %9s ms %12s %7s\n' "$conns" "$nrps" "$srps" "$hrps" "$ratio" "$hp99" "$aim" \
    "$((nerr + serr + herr))"
done
echo "ratio = handler page / nginx static file (aim: 0.5 or more); errors: socket errors and non-2xx answers"

rss() { awk '/VmRSS/ {print $2}' "/proc/$zpid/status"; }
before=$(rss)
done_requests=0
while (( done_requests < 100000 )); do
  out=$(wrk -t 4 -c 16 -d 3s -H "Cookie: $cookie" "http://127.0.0.1:$zport/hello.srf")
  n=$(sed -n 's/^ *\([0-9]*\) requests in.*/\1/p' <<< "$out")
  done_requests=$((done_requests + n))
done
after=$(rss)
echo "zephttpd resident memory: ${before} KiB before, ${after} KiB after ${done_requests} more requests of the handler page (aim: flat)"
