// The few pieces every window is made of: rows of elements, one shape of
// event loop, and the window closed on every way out of it. Elements are made
// through the module's own `sg`, with keyword arguments in pybind11's
// "name"_a = value form, so a window's code reads like its layout.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <initializer_list>

namespace telvoro {

namespace py = pybind11;

// The translation function `_` that the language set-up installs among the
// builtins; the text itself when none has been installed.
py::str translate(const char* text);

// The PySimpleGUI-interface toolkit: the host's PySimpleGUI when it has
// already imported it, so both share one theme, otherwise FreeSimpleGUI.
py::object import_toolkit();

// One row of a layout: its elements, left to right.
py::list row(std::initializer_list<py::object> elements);

// A layout, or the inner layout of a Column or Frame: its rows, top to bottom.
py::list layout(std::initializer_list<py::list> rows);

// What one window.read() gave.
struct WindowEvent {
    py::object event;   // the key of the element that raised it, or sg.WIN_CLOSED
    py::object values;  // element key -> value; None once the window is gone

    // event == key, as Python compares them.
    bool is(py::handle key) const;
    bool is(const char* key) const;
    // values[key]
    py::object value(const char* key) const;
    // The window was closed: the event is the toolkit's WIN_CLOSED, or the
    // window gave no values (it is gone).
    bool window_closed(py::handle toolkit) const;
};

enum class NextStep { KeepReading, StopReading };

// Reads `window` and hands each event to `handle_event` until it answers
// StopReading, then closes the window. The window is closed as well when a
// read or a handler raises, and the error goes on.
void run_event_loop(py::handle window, const std::function<NextStep(const WindowEvent&)>& handle_event);

}  // namespace telvoro
