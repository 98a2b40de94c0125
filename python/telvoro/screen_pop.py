"""The screen pop: the caller's page opened in the browser, and said when no
browser could open it, rather than left to a line of the desktop's own."""
import os
import subprocess
import tempfile

from telvoro.wording import Failure

# How long a browser started in the background is given to fail; one still
# running then has the page.
LAUNCH_WAIT = 3.0


class NoBrowser(Failure):
    """No browser could open the page (the call is logged all the same)."""


class ScreenPop:
    """Opens `url` at once; failure() waits for the outcome (a browser
    started in the background is given LAUNCH_WAIT seconds from the start),
    so the call can be logged meanwhile."""

    def __init__(self, url):
        self.url = url
        self._process = self._said = self._launcher = None
        self._reason = self._start()

    def _start(self):
        import webbrowser

        try:
            browser = webbrowser.get()
        except webbrowser.Error as error:
            return "no browser was found (%s); BROWSER names one" % error
        if isinstance(browser, webbrowser.BackgroundBrowser):
            # Its own open() returns before the launcher fails, and the
            # launcher's complaint would be the user's only sign.
            command = [browser.name] + [argument.replace("%s", self.url) for argument in browser.args]
            self._launcher = os.path.basename(browser.name)
            self._said = tempfile.TemporaryFile()
            try:
                self._process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self._said,
                                                 stderr=self._said, close_fds=True, start_new_session=True)
            except OSError as error:
                self._said.close()
                return "%s could not be started: %s" % (browser.name, error.strerror or error)
            return None
        try:
            opened = browser.open(self.url)
        except webbrowser.Error as error:
            return str(error)
        return None if opened is not False else "%s did not open it" % getattr(browser, "name", "the browser")

    def failure(self):
        """None when a browser has the page; otherwise why none has."""
        if self._process is None:
            return self._reason
        try:
            status = self._process.wait(timeout=LAUNCH_WAIT)
        except subprocess.TimeoutExpired:
            status = 0  # still running: the browser it started has the page
        with self._said:
            self._said.seek(0)
            lines = self._said.read().decode("utf-8", "replace").strip().splitlines()
        self._process = None
        if status != 0:
            self._reason = "%s ended with status %d%s" % (self._launcher, status,
                                                          ": " + lines[-1].strip() if lines else "")
        return self._reason
