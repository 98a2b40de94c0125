"""Runs a test server in a child process for the benchmarks.

In the benchmark's own process the server's threads would take the
interpreter lock from the code being timed, in turns that differ from one
run to the next; in a process of its own it answers as a real server does.

    with ChildServer(start_my_server) as server:
        server.info              # what start_my_server returned beside the server
        server.ask(function, *args)  # function(server object, *args), run in the child

`start_my_server` and every `function` are module-level functions (they are
passed to the child by name).
"""
import multiprocessing


def _serve(start, pipe):
    server, info = start()
    with server:
        pipe.send(info)
        while True:
            question = pipe.recv()
            if question is None:
                return
            function, args = question
            pipe.send(function(server, *args))


class ChildServer:
    def __init__(self, start):
        context = multiprocessing.get_context("spawn")
        self._pipe, child_end = context.Pipe()
        self._process = context.Process(target=_serve, args=(start, child_end), daemon=True)
        self.info = None

    def __enter__(self):
        self._process.start()
        self.info = self._pipe.recv()
        return self

    def ask(self, function, *args):
        self._pipe.send((function, args))
        return self._pipe.recv()

    def __exit__(self, *exc_info):
        self._pipe.send(None)
        self._process.join(timeout=10)
        if self._process.is_alive():
            self._process.kill()
