#!/usr/bin/env python3
"""The hub's speed and footprint figures, side by side with nginx.

Usage: bench/run.py BUILD_DIR   (make bench builds BUILD_DIR first)

One run measures, in this order:
  1. CPU ticks of two idle headless hubs over 30 seconds (idle exit on and
     off); while they sit, the in-process store benchmark and the start-up
     probe run (neither talks to the idle hubs);
  2. requests per second of the hub and of nginx, alternately, with ab
     (HTTP/1.0, one request per connection, concurrency 50) on three routes,
     and publish/pull/ack cycles per second with our load client;
  3. peak resident memory of a headless hub idle and after 100,000 pending
     events.
The table goes to standard output and to BUILD_DIR/bench-results.md.
"""

import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time
from datetime import datetime, timezone

ROUNDS = 7                # alternating rounds per HTTP figure (medians are shown)
AB_REQUESTS = 20_000      # per ab run
CONCURRENCY = 50
CYCLES = 7_000            # per load-client run: 21,000 requests
IDLE_SECONDS = 30
FILL_EVENTS = 100_000
START_RUNS = 11
NGINX_WORKERS = "1"       # nginx worker processes (see README)

HERE = os.path.dirname(os.path.abspath(__file__))


def log(msg):
    print(f"[bench {time.strftime('%H:%M:%S')}] {msg}", file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, raw, timeout=5.0):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(raw)
        chunks = []
        while True:
            b = s.recv(65536)
            if not b:
                break
            chunks.append(b)
    return b"".join(chunks)


def wait_ready(port, proc, seconds=10.0):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if proc.poll() is not None:
            raise RuntimeError(f"server on port {port} exited with {proc.returncode}")
        try:
            if request(port, b"GET /health HTTP/1.0\r\n\r\n").startswith(b"HTTP/1."):
                return
        except OSError:
            time.sleep(0.01)
    raise RuntimeError(f"no answer on port {port}")


def proc_ticks(pid):
    """utime + stime of one process, in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


TICK_US = 1e6 / os.sysconf("SC_CLK_TCK")


class Hub:
    def __init__(self, binary, idle_seconds=0):
        self.port = free_port()
        self.proc = subprocess.Popen(
            [binary, "--headless", "--port", str(self.port), "--idle-seconds", str(idle_seconds)],
            cwd=os.path.dirname(binary), stdin=subprocess.DEVNULL)
        wait_ready(self.port, self.proc)

    def status(self, key):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        raise KeyError(key)

    def ticks(self):
        return proc_ticks(self.proc.pid)

    def stop(self):
        try:
            request(self.port, b"POST /v1/shutdown HTTP/1.0\r\nContent-Length: 0\r\n\r\n")
            self.proc.wait(timeout=5)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


class Nginx:
    def __init__(self, build):
        self.port = free_port()
        prefix = os.path.join(build, "nginx")
        shutil.rmtree(prefix, ignore_errors=True)
        os.makedirs(prefix)
        with open(os.path.join(HERE, "nginx.conf.in")) as f:
            conf = f.read()
        conf = conf.replace("@PORT@", str(self.port)).replace("@PREFIX@", prefix).replace("@WORKERS@", NGINX_WORKERS)
        conf_path = os.path.join(prefix, "nginx.conf")
        with open(conf_path, "w") as f:
            f.write(conf)
        self.proc = subprocess.Popen(["nginx", "-p", prefix, "-e", os.path.join(prefix, "error.log"), "-c", conf_path],
                                     stdin=subprocess.DEVNULL)
        wait_ready(self.port, self.proc)
        self.version = subprocess.run(["nginx", "-v"], capture_output=True, text=True).stderr.strip().split("/")[-1]

    def ticks(self):
        """CPU ticks of the master and its workers."""
        pids = [self.proc.pid]
        with open(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children") as f:
            pids += [int(p) for p in f.read().split()]
        return sum(proc_ticks(p) for p in pids)

    def stop(self):
        self.proc.send_signal(signal.SIGQUIT)
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def ab(url, post_file=None, n=AB_REQUESTS):
    cmd = ["ab", "-q", "-r", "-n", str(n), "-c", str(CONCURRENCY)]
    if post_file:
        cmd += ["-p", post_file, "-T", "application/json"]
    out = subprocess.run(cmd + [url], capture_output=True, text=True, check=True).stdout
    complete = int(re.search(r"Complete requests:\s+(\d+)", out).group(1))
    failed = int(re.search(r"Failed requests:\s+(\d+)", out).group(1))
    non2xx = re.search(r"Non-2xx responses:\s+(\d+)", out)
    if complete != n or failed or non2xx:
        raise RuntimeError(f"ab {url}: {complete} complete, {failed} failed, "
                           f"{non2xx.group(1) if non2xx else 0} non-2xx\n{out}")
    return float(re.search(r"Requests per second:\s+([\d.]+)", out).group(1))


def load(build, *args):
    out = subprocess.run([os.path.join(build, "bench", "ostrel_load"), *map(str, args)],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"ostrel_load {args}: {out.stdout}{out.stderr}")
    return dict(kv.split("=") for kv in out.stdout.split())


def start_probe(build, binary):
    port = free_port()
    out = subprocess.run([os.path.join(build, "bench", "ostrel_start_probe"), "--port", str(port),
                          "--runs", str(START_RUNS), "--", binary, "--headless", "--port", str(port),
                          "--idle-seconds", "0"], capture_output=True, text=True, cwd=os.path.dirname(binary))
    if out.returncode != 0:
        raise RuntimeError(f"start probe: {out.stdout}{out.stderr}")
    kv = dict(x.split("=") for x in out.stdout.split())
    return float(kv["median_ms"]), kv["runs_ms"]


def store_bench(build):
    out_json = os.path.join(build, "store_bench.json")
    subprocess.run([os.path.join(build, "bench", "ostrel_store_bench"), "--benchmark_min_time=0.3",
                    f"--benchmark_out={out_json}", "--benchmark_out_format=json"],
                   check=True, stdout=sys.stderr)
    with open(out_json) as f:
        data = json.load(f)
    ns = {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            raise RuntimeError(f"{b['name']}: {b.get('error_message')}")
        op, size = b["name"].split("/")
        scale = {"ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]]
        ns[(op.removeprefix("BM_"), int(size))] = b["cpu_time"] * scale
    return ns


def paired_ratio(runs):
    """Median over the rounds of hub / nginx within each round: the two runs
    of a round are back to back, so load from elsewhere that drifts over
    seconds cancels better than in the ratio of the two medians."""
    return statistics.median(h / n for h, n in zip(runs["hub"], runs["nginx"]))


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return os.cpu_count(), model


def verdict(ok):
    return "met" if ok else "NOT met"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    began = time.monotonic()

    # The settings file lives beside the executable: run copies in a folder of
    # their own so that no stray settings file changes what is measured.
    hub_dir = os.path.join(build, "bench-hub")
    shutil.rmtree(hub_dir, ignore_errors=True)
    os.makedirs(hub_dir)
    hub_bin = shutil.copy2(os.path.join(build, "ostrelhub"), hub_dir)
    bare_bin = shutil.copy2(os.path.join(build, "bench", "ostrelhub_nowindow"), hub_dir)

    # 1. Idle hubs; the store benchmark and the start-up probe meanwhile.
    log(f"idle CPU: two hubs for {IDLE_SECONDS} s (store benchmark and start-up probe run meanwhile)")
    idle_on, idle_off = Hub(hub_bin, 3600), Hub(hub_bin, 0)
    time.sleep(0.5)
    t0 = time.monotonic()
    ticks0 = (idle_on.ticks(), idle_off.ticks())
    idle = {}

    def idle_end():
        idle["span"] = time.monotonic() - t0
        idle["ticks"] = (idle_on.ticks() - ticks0[0], idle_off.ticks() - ticks0[1])

    timer = threading.Timer(IDLE_SECONDS, idle_end)
    timer.start()

    log("store benchmark")
    store = store_bench(build)
    log("start-up probe")
    start_ms, start_runs = start_probe(build, hub_bin)
    bare_start_ms, bare_start_runs = start_probe(build, bare_bin)
    bare = Hub(bare_bin, 0)
    time.sleep(0.5)
    bare_idle_kb = bare.status("VmHWM")
    bare.stop()

    timer.join()
    idle_span, idle_ticks = idle["span"], idle["ticks"]
    idle_kb = idle_off.status("VmHWM")
    idle_threads = idle_off.status("Threads")
    idle_on.stop()
    idle_off.stop()

    # 2. HTTP: hub and nginx alternately.
    hub = Hub(hub_bin, 0)
    nginx = Nginx(build)
    log(f"HTTP: hub on {hub.port}, nginx {nginx.version} ({NGINX_WORKERS} worker) on {nginx.port}")
    load(build, "fill", "--port", hub.port, "--channel", "bench-pull", "--count", 10, "--ttl", 3600)
    body = os.path.join(build, "publish.json")
    with open(body, "w") as f:
        f.write('{"channel":"bench-publish","event":"open","ticket":"4711","symbol":"EURUSD",'
                '"side":0,"lots":0.1,"magic":20240,"ttl_sec":600}')
    routes = [
        ("GET /health", "/health", None),
        ("GET /v1/pull (10 events)", "/v1/pull?channel=bench-pull&client=bench-reader", None),
        ("POST /v1/publish", "/v1/publish", body),
    ]
    for server in (hub, nginx):  # warm-up
        ab(f"http://127.0.0.1:{server.port}/health", n=2000)

    # Each figure: the median over the rounds, and the server's own CPU time
    # per request over all of them (less sensitive to what else runs).
    http = []
    for name, path, post in routes:
        runs = {"hub": [], "nginx": []}
        cpu = {"hub": 0, "nginx": 0}
        for r in range(ROUNDS):
            order = [("hub", hub), ("nginx", nginx)]
            for label, server in (order if r % 2 == 0 else order[::-1]):
                t = server.ticks()
                runs[label].append(ab(f"http://127.0.0.1:{server.port}{path}", post))
                cpu[label] += server.ticks() - t
        log(f"{name}: hub {runs['hub']}, nginx {runs['nginx']}")
        per_request = {k: v * TICK_US / (ROUNDS * AB_REQUESTS) for k, v in cpu.items()}
        http.append((name, statistics.median(runs["hub"]), statistics.median(runs["nginx"]), per_request,
                     paired_ratio(runs)))

    # The cycle: three requests per cycle on the hub; nginx gets the same three
    # requests from the same client (its replies are not checked), so its
    # cycles per second are its requests per second divided by three.
    runs = {"hub": [], "nginx": []}
    cpu = {"hub": 0, "nginx": 0}
    for r in range(ROUNDS):
        order = [("hub", hub, []), ("nginx", nginx, ["--blind"])]
        for label, server, extra in (order if r % 2 == 0 else order[::-1]):
            t = server.ticks()
            out = load(build, "cycle", "--port", server.port, "--concurrency", CONCURRENCY, "--cycles", CYCLES, *extra)
            cpu[label] += server.ticks() - t
            runs[label].append(float(out["per_second"]))
    log(f"cycle: hub {runs['hub']}, nginx {runs['nginx']}")
    cycle = (statistics.median(runs["hub"]), statistics.median(runs["nginx"]), paired_ratio(runs))
    cycle_cpu = {k: v * TICK_US / (ROUNDS * CYCLES) for k, v in cpu.items()}
    nginx_ab_health = http[0][2]
    hub.stop()
    nginx.stop()

    # 3. Memory with pending events.
    log(f"memory: publishing {FILL_EVENTS:,} events")
    hub = Hub(hub_bin, 0)
    load(build, "fill", "--port", hub.port, "--channel", "bench-fill", "--count", FILL_EVENTS, "--ttl", 3600)
    stats = json.loads(request(hub.port, b"GET /v1/stats HTTP/1.0\r\n\r\n").split(b"\r\n\r\n", 1)[1])
    pending = stats["channels"].get("bench-fill", 0)
    if pending != FILL_EVENTS:
        raise RuntimeError(f"{pending} events pending after publishing {FILL_EVENTS}")
    full_kb = hub.status("VmHWM")
    full_rss_kb = hub.status("VmRSS")
    hub.stop()

    # Report.
    nproc, model = machine()
    when = datetime.now(timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    lines = []
    p = lines.append
    p(f"OstrelHub benchmark, {when}; {nproc} CPUs, {model}; load average at the end "
      f"{os.getloadavg()[0]:.1f}")
    p(f"hub: Release -O2; nginx {nginx.version}, worker_processes {NGINX_WORKERS}, access_log off, "
      f"fixed 200 body; ab -c {CONCURRENCY}, {AB_REQUESTS:,} requests per run, HTTP/1.0, one request "
      f"per connection; {ROUNDS} alternating rounds: medians of req/s, and hub/nginx is the median of "
      f"the rounds' ratios")
    p("")
    p("| HTTP | hub | nginx | hub/nginx | target | server CPU per request, hub / nginx |")
    p("|---|---:|---:|---:|---|---:|")
    for name, h, n, c, ratio in http:
        p(f"| {name} | {h:,.0f} req/s | {n:,.0f} req/s | {ratio:.2f} | >= 0.9: {verdict(ratio >= 0.9)} | "
          f"{c['hub']:.1f} / {c['nginx']:.1f} us |")
    ratio = cycle[2]
    p(f"| publish+pull+ack cycle, concurrency {CONCURRENCY} | {cycle[0]:,.0f} cycles/s | "
      f"{cycle[1] * 3:,.0f} req/s = {cycle[1]:,.0f} per 3 | {ratio:.2f} | >= 0.9: {verdict(ratio >= 0.9)} | "
      f"{cycle_cpu['hub']:.1f} / {cycle_cpu['nginx']:.1f} us per cycle |")
    p(f"| (same cycle against ab's nginx GET /health figure) | | {nginx_ab_health:,.0f} req/s = "
      f"{nginx_ab_health / 3:,.0f} per 3 | {cycle[0] / (nginx_ab_health / 3):.2f} | | |")
    p("")
    p("| Store, in process (CPU time per call) | 10 events | 1,000 | 100,000 | 100,000 vs 10 | target |")
    p("|---|---:|---:|---:|---:|---|")
    for op, limit in (("publish", 3), ("pull", 10), ("ack", 3)):
        small, mid, big = (store[(op, n)] for n in (10, 1000, 100000))
        p(f"| {op} | {small:,.0f} ns | {mid:,.0f} ns | {big:,.0f} ns | {big / small:.2f}x | "
          f"<= {limit}x: {verdict(big / small <= limit)} |")
    p("")
    p("| Footprint | figure | target |")
    p("|---|---:|---|")
    p(f"| peak resident, headless idle (ostrelhub, window module not loaded) | {idle_kb / 1024:.1f} MB | <= 6 MB: "
      f"{verdict(idle_kb <= 6 * 1024)} |")
    p(f"| peak resident, headless idle (no window, as without Qt) | {bare_idle_kb / 1024:.1f} MB | <= 6 MB: "
      f"{verdict(bare_idle_kb <= 6 * 1024)} |")
    p(f"| peak resident, {pending:,} pending events (ostrelhub) | "
      f"{full_kb / 1024:.1f} MB (now {full_rss_kb / 1024:.1f} MB) | |")
    p(f"| start to first /health answer, median of {START_RUNS} (ostrelhub) | {start_ms:.1f} ms | <= 30 ms: "
      f"{verdict(start_ms <= 30)} |")
    p(f"| start to first /health answer, median of {START_RUNS} (no window) | {bare_start_ms:.1f} ms | "
      f"<= 30 ms: {verdict(bare_start_ms <= 30)} |")
    p(f"| CPU ticks in {idle_span:.0f} idle seconds, idle exit on (--idle-seconds 3600) | {idle_ticks[0]} | 0: "
      f"{verdict(idle_ticks[0] == 0)} |")
    p(f"| CPU ticks in {idle_span:.0f} idle seconds, idle exit off (--idle-seconds 0) | {idle_ticks[1]} | 0: "
      f"{verdict(idle_ticks[1] == 0)} |")
    p("")
    p(f"threads of an idle hub: {idle_threads}; start-up runs (ms): ostrelhub {start_runs}, "
      f"no window {bare_start_runs}; whole run {time.monotonic() - began:.0f} s")
    report = "\n".join(lines)
    print(report)
    with open(os.path.join(build, "bench-results.md"), "w") as f:
        f.write(report + "\n")


if __name__ == "__main__":
    main()
