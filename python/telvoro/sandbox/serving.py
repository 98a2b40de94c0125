"""Runs a socketserver server in a thread of its own, stopped at once.

socketserver's serve_forever notices shutdown() only at its next poll, so
every stop would wait out the poll interval; here the loop also waits on a
socket pair that stop() writes to (a socket, not a pipe: Windows' select
takes sockets only).
"""
import select
import socket
import threading


class ServingThread:
    def __init__(self, server, name):
        self._server = server
        self._wake_read, self._wake_write = socket.socketpair()
        self._thread = threading.Thread(target=self._serve, name=name, daemon=True)

    def start(self):
        self._thread.start()

    def stop(self):
        """Returns once the loop has ended; requests already accepted are not waited for."""
        self._wake_write.send(b"x")
        self._thread.join(timeout=10)
        self._wake_read.close()
        self._wake_write.close()

    def _serve(self):
        while True:
            readable, _, _ = select.select([self._server, self._wake_read], [], [])
            if self._wake_read in readable:
                return
            self._server.handle_request()
