"""A scripted stand-in for the PySimpleGUI 4 toolkit, the subset our windows use.

Elements record how they were made and every update() they get. A window
records its title, layout and options, and plays one script of
(event, values) pairs from read(); reading past the script raises
ScriptExhausted, so a test fails instead of hanging. Popups and theme calls
are recorded on the toolkit.

    sg = FakeToolkit()
    sg.script(("-exportar-", {"-LISTBOX-": ["ACME SL"]}))   # the next window
    module.sg = sg
    ...
    window = sg.windows[0]
    assert window["-LISTBOX-"].args[0] == [...]
"""
from dataclasses import dataclass


class ScriptExhausted(AssertionError):
    """A window was read more often than its script allows."""


@dataclass
class Popup:
    kind: str
    args: tuple
    kwargs: dict


class Element:
    """Any element: its constructor arguments and the updates it received."""

    def __init__(self, *args, **kwargs):
        self.args = args
        self.kwargs = kwargs
        self.key = kwargs.get("key", kwargs.get("k"))
        self.updates = []
        self.focused = False

    @property
    def kind(self):
        return type(self).__name__

    def update(self, *args, **kwargs):
        self.updates.append((args, kwargs))

    Update = update

    def set_focus(self, force=False):
        self.focused = True

    SetFocus = set_focus

    def nested_layouts(self):
        """Layouts held by this element (Column, Frame, ...)."""
        values = list(self.args) + list(self.kwargs.values())
        return [value for value in values if _is_layout(value)]

    def __repr__(self):
        return "%s(key=%r)" % (self.kind, self.key)


def _is_layout(value):
    return (isinstance(value, (list, tuple)) and len(value) > 0
            and all(isinstance(row, (list, tuple)) for row in value)
            and any(isinstance(item, Element) for row in value for item in row))


def _element_kind(name):
    return type(name, (Element,), {})


Text = _element_kind("Text")
Button = _element_kind("Button")
Input = _element_kind("Input")
Combo = _element_kind("Combo")
Listbox = _element_kind("Listbox")
Checkbox = _element_kind("Checkbox")
Slider = _element_kind("Slider")
Image = _element_kind("Image")
Menu = _element_kind("Menu")
Frame = _element_kind("Frame")
Column = _element_kind("Column")
VerticalSeparator = _element_kind("VerticalSeparator")
HorizontalSeparator = _element_kind("HorizontalSeparator")
StatusBar = _element_kind("StatusBar")
Multiline = _element_kind("Multiline")
Radio = _element_kind("Radio")
Push = _element_kind("Push")

# The short names PySimpleGUI also offers.
ALIASES = {
    "T": Text, "Txt": Text, "B": Button, "Btn": Button, "In": Input, "InputText": Input,
    "I": Input, "InputCombo": Combo, "DropDown": Combo, "Drop": Combo, "LBox": Listbox,
    "LB": Listbox, "CB": Checkbox, "CBox": Checkbox, "Check": Checkbox, "Sl": Slider,
    "Im": Image, "MenuBar": Menu, "Col": Column, "VSeparator": VerticalSeparator,
    "VSep": VerticalSeparator, "HSeparator": HorizontalSeparator, "HSep": HorizontalSeparator,
    "SBar": StatusBar, "ML": Multiline, "MLine": Multiline, "R": Radio,
}


class Window:
    def __init__(self, toolkit, title, layout=None, **kwargs):
        self.toolkit = toolkit
        self.title = title
        self.layout = layout if layout is not None else []
        self.kwargs = kwargs
        self.script = toolkit._next_script()
        self.reads = []  # the read() arguments, one entry per call
        self.closed = False
        self.written_events = []
        self.bindings = {}  # tkinter event -> the key its event gives (bind)

    def read(self, timeout=None, timeout_key="__TIMEOUT__", close=False):
        self.reads.append({"timeout": timeout, "timeout_key": timeout_key, "close": close})
        if self.closed:
            raise ScriptExhausted("window %r read after close()" % (self.title,))
        if not self.script:
            raise ScriptExhausted("window %r read past its script (read %d)"
                                  % (self.title, len(self.reads)))
        event, values = self.script.pop(0)
        if callable(values):
            values = values(self)
        if close:
            self.close()
        return event, values

    Read = read

    def elements(self):
        """Every element of the layout, nested ones included, in layout order."""
        found = []

        def walk(layout):
            for row in layout:
                for element in row:
                    if isinstance(element, Element):
                        found.append(element)
                        for nested in element.nested_layouts():
                            walk(nested)

        walk(self.layout)
        return found

    def __getitem__(self, key):
        for element in self.elements():
            if element.key == key:
                return element
        raise KeyError("window %r has no element with key %r" % (self.title, key))

    find_element = FindElement = Element = __getitem__

    def finalize(self):
        return self

    Finalize = finalize

    def bind(self, bind_string, key, propagate=True):
        self.bindings[bind_string] = key

    def write_event_value(self, key, value):
        self.written_events.append((key, value))

    def close(self):
        self.closed = True

    Close = close

    def __repr__(self):
        return "Window(%r)" % (self.title,)


class FakeToolkit:
    """One fake `sg` module per test."""

    WIN_CLOSED = None
    WINDOW_CLOSED = None
    LISTBOX_SELECT_MODE_MULTIPLE = "multiple"
    LISTBOX_SELECT_MODE_SINGLE = "single"
    LISTBOX_SELECT_MODE_BROWSE = "browse"
    LISTBOX_SELECT_MODE_EXTENDED = "extended"
    SYSTEM_TRAY_MESSAGE_ICON_WARNING = b"fake-icon-warning"
    SYSTEM_TRAY_MESSAGE_ICON_INFORMATION = b"fake-icon-information"
    ICON_BUY_ME_A_COFFEE = b"fake-icon-buy-me-a-coffee"

    def __init__(self, themes=("Default1", "DarkBlue3", "LightGreen", "Reddit")):
        self.windows = []
        self.popups = []
        self.popup_answers = []  # returned by the next popups, None when empty
        self.theme_calls = []
        self.theme_names = list(themes)
        self.current_theme = self.theme_names[0]
        self.background_colors = {}
        self._scripts = []
        for name, kind in ALIASES.items():
            setattr(self, name, kind)

    Element = Element
    Text = Text
    Button = Button
    Input = Input
    Combo = Combo
    Listbox = Listbox
    Checkbox = Checkbox
    Slider = Slider
    Image = Image
    Menu = Menu
    Frame = Frame
    Column = Column
    VerticalSeparator = VerticalSeparator
    HorizontalSeparator = HorizontalSeparator
    StatusBar = StatusBar
    Multiline = Multiline
    Radio = Radio
    Push = Push

    # Scripts and windows

    def script(self, *events):
        """The (event, values) pairs the next window's read() gives, in order.
        `values` may be a function of the window."""
        self._scripts.append(list(events))

    def _next_script(self):
        return self._scripts.pop(0) if self._scripts else []

    def Window(self, title, layout=None, **kwargs):
        window = Window(self, title, layout, **kwargs)
        self.windows.append(window)
        return window

    # Popups

    def _popup(self, kind, args, kwargs):
        self.popups.append(Popup(kind, args, kwargs))
        return self.popup_answers.pop(0) if self.popup_answers else None

    def popup(self, *args, **kwargs):
        return self._popup("popup", args, kwargs)

    def popup_error(self, *args, **kwargs):
        return self._popup("popup_error", args, kwargs)

    def popup_auto_close(self, *args, **kwargs):
        return self._popup("popup_auto_close", args, kwargs)

    def popup_ok(self, *args, **kwargs):
        return self._popup("popup_ok", args, kwargs)

    def popup_yes_no(self, *args, **kwargs):
        return self._popup("popup_yes_no", args, kwargs)

    # Themes

    def theme(self, new_theme=None):
        self.theme_calls.append(new_theme)
        if new_theme is not None:
            self.current_theme = new_theme
        return self.current_theme

    def theme_list(self):
        return list(self.theme_names)

    def theme_background_color(self, color=None):
        if color is not None:
            self.background_colors[self.current_theme] = color
        return self.background_colors.get(self.current_theme, "#64778d")
