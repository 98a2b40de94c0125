"""A server on 127.0.0.1 that misbehaves on purpose, for the tests of both
network modules: it redirects elsewhere, trickles its answer, stalls, closes
early or sends more than anyone should read.

    server.plan("/api/v4/accounts", Plan(body=b"[]", announced_length=500))

Every request is recorded; a path without a plan answers 404. With
tls=True it speaks HTTPS, its certificate (for 127.0.0.1) in TLS_FILE.
"""
import os
import socket
import ssl
import threading
import time
from dataclasses import dataclass, field

import pytest

TLS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "resources", "loopback-tls.pem")


@dataclass
class Plan:
    status: int = 200
    headers: list = field(default_factory=list)
    body: bytes = b""
    announced_length: object = "body"  # Content-Length sent: the body's, a number, or None for none
    byte_interval: float = 0.0  # seconds between bytes sent, 0 for all at once
    trickle_head: bool = False  # the interval applies to the status line and headers too
    then: str = "close"  # after the body: "close", "stall" (stay open, silent) or "endless" (zeros forever)


@dataclass
class Request:
    method: str
    path: str
    headers: dict
    body: bytes


class HostileServer:
    def __init__(self, tls=False):
        self.scheme = "https" if tls else "http"
        self._tls = None
        if tls:
            self._tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self._tls.load_cert_chain(TLS_FILE)
        self.requests = []
        self.bytes_sent = 0
        self._plans = {}
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(0.05)  # so that the accepting thread sees a stop at once
        self._connections = []
        self._thread = threading.Thread(target=self._accept, daemon=True)

    @property
    def port(self):
        return self._listener.getsockname()[1]

    def url(self, path):
        return "%s://127.0.0.1:%d%s" % (self.scheme, self.port, path)

    def plan(self, path, plan):
        with self._lock:
            self._plans[path] = plan
        return self.url(path)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stopping.set()
        self._listener.close()
        with self._lock:
            for connection in self._connections:
                try:
                    connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                connection.close()
        self._thread.join(timeout=5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc_info):
        self.stop()

    def _accept(self):
        while not self._stopping.is_set():
            try:
                connection, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            connection.settimeout(None)
            with self._lock:
                self._connections.append(connection)
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        try:
            if self._tls is not None:
                plain = connection
                connection = self._tls.wrap_socket(plain, server_side=True)
                with self._lock:
                    self._connections[self._connections.index(plain)] = connection
            reader = connection.makefile("rb")
            while not self._stopping.is_set():
                request = self._read_request(reader)
                if request is None:
                    return
                with self._lock:
                    self.requests.append(request)
                    plan = self._plans.get(request.path.partition("?")[0])
                if plan is None:
                    plan = Plan(status=404, body=b'{"error": "Not found"}')
                if not self._answer(connection, plan):
                    return
        except OSError:
            pass  # the client gave up: that is what these plans are for

    @staticmethod
    def _read_request(reader):
        line = reader.readline()
        if not line:
            return None
        method, path, _ = line.decode("latin-1").split(" ", 2)
        headers = {}
        while True:
            line = reader.readline().decode("latin-1")
            if line in ("\r\n", "\n", ""):
                break
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        body = reader.read(int(headers.get("content-length", 0)))
        return Request(method, path, headers, body)

    def _send(self, connection, data, interval):
        if not interval:
            connection.sendall(data)
            self.bytes_sent += len(data)
            return
        for index in range(len(data)):
            if self._stopping.wait(interval):
                raise OSError("stopping")
            connection.sendall(data[index:index + 1])
            self.bytes_sent += 1

    def _answer(self, connection, plan):
        """Sends the plan's answer; False when the connection is to end."""
        lines = ["HTTP/1.1 %d Planned" % plan.status]
        length = len(plan.body) if plan.announced_length == "body" else plan.announced_length
        if length is not None:
            lines.append("Content-Length: %d" % length)
        lines += ["%s: %s" % header for header in plan.headers]
        if length is None:
            lines.append("Connection: close")
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        self._send(connection, head, plan.byte_interval if plan.trickle_head else 0)
        self._send(connection, plan.body, plan.byte_interval)
        if plan.then == "stall":
            self._stopping.wait()
            return False
        if plan.then == "endless":
            zeros = b"0" * 65536
            while not self._stopping.is_set():
                self._send(connection, zeros, 0)
            return False
        if length is None or length != len(plan.body):
            connection.shutdown(socket.SHUT_WR)  # the answer ends here, whatever it announced
            return False
        return True


@pytest.fixture
def hostile_server():
    with HostileServer() as server:
        yield server


def elapsed_since(started):
    return time.monotonic() - started
