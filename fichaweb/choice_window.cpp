// The window that lets the user pick one of several directory hits.
#include "fichaweb/fichaweb.h"

namespace fichaweb {

namespace {

py::object toolkit() { return module_namespace.global("sg"); }

py::list row(std::initializer_list<py::object> elements) {
    py::list elements_row;
    for (const py::object& element : elements) {
        elements_row.append(element);
    }
    return elements_row;
}

// The address of the first hit carrying `name`: two hits with one name both
// lead to the first one's page.
py::object address_of(const AcceptedHits& hits, py::handle name) {
    return hits.addresses[hits.names.attr("index")(name)];
}

void show_choice_error(const char* text) {
    toolkit().attr("popup_error")(text, py::arg("keep_on_top") = true,
                                  py::arg("auto_close_duration") = 2);
}

void open_in_browser(py::handle address) {
    module_namespace.global("webbrowser").attr("open")(address, py::arg("new") = 2,
                                                       py::arg("autoraise") = true);
}

}  // namespace

py::object choose_hit(const AcceptedHits& hits) {
    py::object sg = toolkit();
    py::list command;
    command.append("Abrir web informacion");
    py::list cmd_layout;
    for (py::handle entry : command) {
        cmd_layout.append(row({sg.attr("Button")(entry, py::arg("key") = "verwer",
                                                 py::arg("size") = py::make_tuple(10, 3))}));
    }
    py::list layout;
    layout.append(row({sg.attr("Listbox")(hits.names,
                                          py::arg("size") = py::make_tuple(hits.longest_name + 10,
                                                                           py::len(hits.names) + 3),
                                          py::arg("font") = "Mambo 10",
                                          py::arg("select_mode") = sg.attr("LISTBOX_SELECT_MODE_MULTIPLE"),
                                          py::arg("key") = "-LISTBOX-"),
                       sg.attr("Column")(cmd_layout)}));
    layout.append(row({sg.attr("Button")("USAR DATOS EINFORMA", py::arg("font") = "Mambo 10",
                                         py::arg("key") = "-exportar-", py::arg("expand_x") = 10)}));
    layout.append(row({sg.attr("StatusBar")("", py::arg("size") = py::make_tuple(30, 1),
                                            py::arg("key") = "-STATUS-")}));
    py::object window = sg.attr("Window")("Empresa eInforma", layout, py::arg("finalize") = true,
                                          py::arg("keep_on_top") = true);

    py::object chosen = py::none();
    close_after(window, [&] {
        while (true) {
            py::tuple read = py::tuple(window.attr("read")());
            if (read.size() != 2) {
                throw py::value_error("window.read() must give (event, values)");
            }
            py::object event = read[0];
            py::object values = read[1];
            if (event.equal(toolkit().attr("WIN_CLOSED"))) {
                break;
            } else if (event.equal(py::str("verwer"))) {
                for (py::handle name : values["-LISTBOX-"]) {
                    open_in_browser(address_of(hits, name));
                }
            } else if (event.equal(py::str("-exportar-"))) {
                py::object selected = values["-LISTBOX-"];
                py::ssize_t selected_count = py::len(selected);
                if (selected_count > 1) {
                    show_choice_error("Solo se permite elegir un Registro por telefono");
                } else if (selected_count == 0) {
                    show_choice_error("Debe elegir una empresa de la lista");
                } else {
                    chosen = address_of(hits, selected[py::int_(0)]);
                    break;
                }
            }
        }
    });
    return chosen;
}

}  // namespace fichaweb
