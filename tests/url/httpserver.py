"""A small HTTP server on loopback for the URL tests.

Usage: httpserver.py ROOT AGENTLOG

Serves the files under ROOT, appends "path<TAB>user agent" of every request
to AGENTLOG, and prints the port it listens on as its first line.  Paths
with a special first part:

  /status/CODE/...   answers with that status and a short body
  /goto?TARGET       redirects (302) to TARGET
  /loop              redirects to itself, forever
  /stall/...         accepts the request and never answers
  /stallbody/...     sends headers and a few bytes of a longer body, then stalls
  /stream/N          sends N bytes without a length, ending at the close
  /trickle/N         sends N bytes with their length, one a second
"""

import http.server
import os
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send_body(self, status, body, length=True, extra=()):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(self.server.agent_log, "a") as log:
            log.write("%s\t%s\n" % (self.path, self.headers.get("User-Agent", "")))
        path = self.path
        if path.startswith("/status/"):
            code = int(path.split("/")[2])
            self.send_body(code, b"error page, not data\n")
        elif path.startswith("/goto?"):
            self.send_body(302, b"", extra=[("Location", path[len("/goto?"):])])
        elif path == "/loop":
            self.send_body(302, b"", extra=[("Location", "/loop")])
        elif path.startswith("/stall/"):
            time.sleep(120)
        elif path.startswith("/stallbody/"):
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"0")
            self.wfile.flush()
            time.sleep(120)
        elif path.startswith("/trickle/"):
            count = int(path.split("/")[2])
            self.send_response(200)
            self.send_header("Content-Length", str(count))
            self.end_headers()
            for _ in range(count):
                self.wfile.write(b"t")
                self.wfile.flush()
                time.sleep(1)
        elif path.startswith("/stream/"):
            count = int(path.split("/")[2])
            self.send_body(200, b"s" * count, length=False)
        else:
            local = os.path.join(self.server.root, path.lstrip("/"))
            try:
                with open(local, "rb") as f:
                    body = f.read()
            except OSError:
                self.send_body(404, b"not found\n")
                return
            self.send_body(200, body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that gave up is no concern of the tests


def main():
    server = Server(("127.0.0.1", 0), Handler)
    server.root = sys.argv[1]
    server.agent_log = sys.argv[2]
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
