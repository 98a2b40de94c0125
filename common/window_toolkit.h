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
};

enum class NextStep { KeepReading, StopReading };

// Reads `window` and hands each event to `handle_event` until it answers
// StopReading, then closes the window. The window is closed as well when a
// read or a handler raises, and the error goes on.
void run_event_loop(py::handle window, const std::function<NextStep(const WindowEvent&)>& handle_event);

}  // namespace telvoro
