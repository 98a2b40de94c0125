#include "common/window_toolkit.h"

#include "common/closing.h"
#include "common/python_helpers.h"

namespace telvoro {

py::str translate(const char* text) {
    py::object builtins = py::module_::import("builtins");
    if (!py::hasattr(builtins, "_")) {
        return py::str(text);
    }
    return py::str(builtins.attr("_")(py::str(text)));
}

py::object import_toolkit() {
    py::dict modules = py::module_::import("sys").attr("modules");
    if (modules.contains("PySimpleGUI")) {
        py::object host_toolkit = modules["PySimpleGUI"];
        if (!host_toolkit.is_none()) {
            return host_toolkit;
        }
    }
    return py::module_::import("FreeSimpleGUI");
}

py::list row(std::initializer_list<py::object> elements) {
    py::list elements_row;
    for (const py::object& element : elements) {
        elements_row.append(element);
    }
    return elements_row;
}

py::list layout(std::initializer_list<py::list> rows) {
    py::list all_rows;
    for (const py::list& each_row : rows) {
        all_rows.append(each_row);
    }
    return all_rows;
}

bool WindowEvent::is(py::handle key) const { return event.equal(key); }

bool WindowEvent::is(const char* key) const { return event.equal(py::str(key)); }

py::object WindowEvent::value(const char* key) const { return values[py::str(key)]; }

bool WindowEvent::window_closed(py::handle toolkit) const {
    return values.is_none() || is(toolkit.attr("WIN_CLOSED"));
}

namespace {

WindowEvent read_event(py::handle window) {
    py::object answer = window.attr("read")();
    if (!PySequence_Check(answer.ptr()) || py::len(answer) != 2) {
        throw py::value_error("window.read() must give (event, values), not " + telvoro::repr_text(answer));
    }
    return WindowEvent{answer[py::int_(0)], answer[py::int_(1)]};
}

}  // namespace

void run_event_loop(py::handle window, const std::function<NextStep(const WindowEvent&)>& handle_event) {
    close_after(window, [&] {
        while (handle_event(read_event(window)) == NextStep::KeepReading) {
        }
    });
}

}  // namespace telvoro
