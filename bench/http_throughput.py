#!/usr/bin/python3
"""HTTP requests per second: wrk on "/" and on the page program's script,
keep-alive, 64 connections, against the program and against nginx serving the
same inflated files from disk, in the same run, taking turns.

    bench/http_throughput.py [--seconds 10] [--repeats 3] [--connections 64] [--threads 4]
"""

import argparse
import os
import re
import shutil
import subprocess

import harness

PAGE = os.path.join(harness.TOP, "elm_frontend", "dist")
TARGETS = {"/": "index.html", "/js/main.b1d82edc.js": "js/main.b1d82edc.js"}

NGINX_CONF = """\
daemon off;
master_process on;
worker_processes auto;
{user}
pid {folder}/nginx.pid;
error_log {folder}/error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  keepalive_requests 100000000;
  client_body_temp_path {folder}/tmp;
  proxy_temp_path {folder}/tmp;
  fastcgi_temp_path {folder}/tmp;
  uwsgi_temp_path {folder}/tmp;
  scgi_temp_path {folder}/tmp;
  types {{ text/html html; application/javascript js; }}
  server {{
    listen 127.0.0.1:{port};
    root {folder}/root;
    index index.html;
  }}
}}
"""


def nginx_argv(folder, port):
    """nginx serving copies of the page files from `folder`/root."""
    for path in TARGETS.values():
        target = os.path.join(folder, "root", path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(PAGE, path), target)
    os.makedirs(os.path.join(folder, "tmp"), exist_ok=True)
    conf = os.path.join(folder, "nginx.conf")
    user = "user root;" if os.geteuid() == 0 else ""
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(folder=folder, port=port, user=user))
    return ["nginx", "-c", conf, "-p", folder]


def check_answers(port):
    """Both servers must give the files' bytes before they are timed."""
    pairs = ["%s=%s" % (path, os.path.join(PAGE, file)) for path, file in TARGETS.items()]
    done = subprocess.run(
        [harness.driver_binary(), "fetch", "--http-port", str(port), *pairs],
        capture_output=True,
        text=True,
        timeout=30,
    )
    if done.returncode != 0:
        raise harness.Failure("answers on port %d differ: %s %s" % (port, done.stdout, done.stderr))


def parse_wrk(text):
    requests = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    latency = {}
    for quantile, value, unit in re.findall(r"\s(50|99)%\s+([\d.]+)(us|ms|s)\b", text):
        latency[quantile] = float(value) * {"us": 1, "ms": 1e3, "s": 1e6}[unit]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    sockets = re.search(r"Socket errors: (.*)", text)
    return {
        "requests_per_s": requests,
        "latency_p50_us": latency.get("50"),
        "latency_p99_us": latency.get("99"),
        "non_2xx": int(errors.group(1)) if errors else 0,
        "socket_errors": sockets.group(1) if sockets else None,
    }


def wrk(port, path, options):
    argv = [
        "wrk",
        "-t%d" % options.threads,
        "-c%d" % options.connections,
        "-d%ds" % options.seconds,
        "--latency",
        "http://127.0.0.1:%d%s" % (port, path),
    ]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=options.seconds + 60)
    if done.returncode != 0:
        raise harness.Failure("wrk failed: " + done.stderr)
    return parse_wrk(done.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--threads", type=int, default=4)
    options = parser.parse_args()

    runs = {path: {"ours": [], "nginx": []} for path in TARGETS}
    with harness.scratch() as folder:
        ours_port = harness.free_port_pair()
        with harness.host(os.path.join(folder, "no-device"), ours_port) as program:
            nginx_port = harness.free_port_pair()
            with harness.child(nginx_argv(folder, nginx_port)) as nginx:
                harness.wait_accepting(nginx_port, nginx)
                check_answers(ours_port)
                check_answers(nginx_port)
                for repeat in range(options.repeats):
                    for path in TARGETS:
                        for name, port in (("ours", ours_port), ("nginx", nginx_port)):
                            result = wrk(port, path, options)
                            harness.log(repeat, path, name, result)
                            runs[path][name].append(result)
                if program.poll() is not None:
                    raise harness.Failure("the program ended during the run")

    figures = {}
    for path, by_server in runs.items():
        ours = harness.summary([r["requests_per_s"] for r in by_server["ours"]])
        nginx = harness.summary([r["requests_per_s"] for r in by_server["nginx"]])
        figures[path] = {
            "ours_requests_per_s": ours,
            "nginx_requests_per_s": nginx,
            "ratio_of_medians": ours["median"] / nginx["median"],
            "runs": by_server,
        }
    harness.report(
        "http_throughput",
        {
            "seconds": options.seconds,
            "repeats": options.repeats,
            "connections": options.connections,
            "wrk_threads": options.threads,
            "paths": figures,
        },
    )


if __name__ == "__main__":
    main()
