"""The real toolkit, with windows driven by scripted user actions.

Before each read of a window, the next action is queued on the window's own
Tk loop, so it runs inside the running event loop as a user's click would.
A read that its action does not end within seconds fails the test instead of
hanging it.

    toolkit = DrivenToolkit([press("-ok-"), close_by_window_manager])
    monkeypatch.setattr(conf, "sg", toolkit)
"""
import FreeSimpleGUI

NO_REACTION = "-NO-REACTION-"
WATCHDOG_MS = 10000
ACTION_DELAY_MS = 100
# How long a popup that closes by itself stays up here, whatever it asks for.
POPUP_SECONDS = 0.05


class DrivenToolkit:
    def __init__(self, actions):
        self.actions = list(actions)
        self.windows = []
        self.popups = []  # (texts, options) of each popup that closed by itself
        toolkit = self

        class DrivenWindow(FreeSimpleGUI.Window):
            def read(self, *args, **kwargs):
                if not toolkit.actions:
                    raise AssertionError("window %r read with no action left" % self.Title)
                action = toolkit.actions.pop(0)
                if self.TKroot is None:
                    self.finalize()  # a window made without finalize=True is drawn at its first read
                self.TKroot.after(ACTION_DELAY_MS, lambda: action(self))
                watchdog = self.TKroot.after(WATCHDOG_MS, lambda: self.write_event_value(NO_REACTION, None))
                try:
                    event, values = super().read(*args, **kwargs)
                finally:
                    if self.TKroot is not None:
                        self.TKroot.after_cancel(watchdog)
                if event == NO_REACTION:
                    raise AssertionError("the window did not react to %s" % getattr(action, "__name__", action))
                return event, values

        self.Window = lambda *args, **kwargs: self._remember(DrivenWindow(*args, **kwargs))

    # A popup that waits for a click would hang the test: fail at once instead.
    def popup(self, *args, **kwargs):
        raise AssertionError("unexpected popup %r" % (args,))

    popup_error = popup

    def popup_auto_close(self, *args, **kwargs):
        """Shown for real, but closed at once instead of after its seconds."""
        self.popups.append((args, kwargs))
        return FreeSimpleGUI.popup_auto_close(*args, **dict(kwargs, auto_close_duration=POPUP_SECONDS))

    def _remember(self, window):
        self.windows.append(window)
        return window

    def __getattr__(self, name):
        return getattr(FreeSimpleGUI, name)


def press(key):
    """Clicks the button with this key."""
    def action(window):
        window[key].click()
    action.__name__ = "press(%r)" % key
    return action


def select(key, indexes):
    """Selects these rows of a Listbox, as a click would (without its event)."""
    def action(window):
        window[key].update(set_to_index=indexes)
    action.__name__ = "select(%r, %r)" % (key, indexes)
    return action


def then(*actions):
    """Several actions in one turn of the loop, in order."""
    def action(window):
        for each in actions:
            each(window)
    action.__name__ = " then ".join(each.__name__ for each in actions)
    return action


def close_by_window_manager(window):
    """What the window manager's close button does."""
    window.TKroot.tk.call(window.TKroot.protocol("WM_DELETE_WINDOW"))
