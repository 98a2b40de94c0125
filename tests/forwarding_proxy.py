"""A forwarding HTTP proxy for the tests."""
import http.client
import http.server
import threading
import time
import urllib.parse


class ForwardingProxy:
    """An HTTP proxy on 127.0.0.1 that forwards each request to the address
    it names and notes (method, path) of each. A request for which
    `drops(method, path)` is true is dropped instead: its connection closed
    unanswered. Each request waits `delay` seconds before it is forwarded:
    a CRM far away."""

    def __init__(self, drops=lambda method, path: False, delay=0.0):
        seen = self.seen = []

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def forward(self):
                target = urllib.parse.urlsplit(self.path)
                seen.append((self.command, target.path))
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                if drops(self.command, target.path):
                    self.close_connection = True
                    return
                time.sleep(delay)
                headers = {name: value for name, value in self.headers.items()
                           if name.lower() not in ("host", "connection", "proxy-connection")}
                upstream = http.client.HTTPConnection(target.hostname, target.port, timeout=10)
                upstream.request(self.command, target.path + ("?" + target.query if target.query else ""),
                                 body, headers)
                answer = upstream.getresponse()
                data = answer.read()
                upstream.close()
                self.send_response(answer.status)
                for name, value in answer.getheaders():
                    if name.lower() not in ("transfer-encoding", "connection", "content-length"):
                        self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = do_PUT = forward

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.address = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
