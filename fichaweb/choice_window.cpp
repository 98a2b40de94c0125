// The window that lets the user pick one of several directory hits.
#include "common/window_toolkit.h"
#include "fichaweb/fichaweb.h"

namespace fichaweb {

namespace {

using namespace pybind11::literals;
using telvoro::layout;
using telvoro::NextStep;
using telvoro::row;
using telvoro::WindowEvent;

// Shows the directory hits in a list and gives back the page address of the one the user settles
// on. These keys tie the two halves together: choice_window gives them to the widgets, and
// choose_hit's event loop recognises the buttons and reads the selection by them. The list holds
// names only, so address_of turns a selected name back into an address by its position.
const char* const kHitList = "-LISTBOX-";
const char* const kOpenWebButton = "verwer";
const char* const kUseDataButton = "-exportar-";
const char* const kStatusBar = "-STATUS-";

// Looked up in the module's namespace at each use, so whatever sg holds at that moment is what
// draws the windows.
py::object toolkit() { return module_namespace.global("sg"); }

// The address of the first hit carrying `name`: two hits with one name both
// lead to the first one's page.
py::object address_of(const AcceptedHits& hits, py::handle name) {
    // Names and addresses run in parallel, one address at each name's index; reordering one list
    // alone would pair names with wrong pages.
    return hits.addresses[hits.names.attr("index")(name)];
}

void show_choice_error(const char* text) {
    toolkit().attr("popup_error")(text, "keep_on_top"_a = true, "auto_close_duration"_a = 2);
}

// For webbrowser, new=2 asks for a new tab where the browser can give one.
void open_in_browser(py::handle address) {
    module_namespace.global("webbrowser").attr("open")(address, "new"_a = 2, "autoraise"_a = true);
}

py::object choice_window(const AcceptedHits& hits) {
    py::object sg = toolkit();
    py::list command;
    command.append("Abrir web informacion");
    py::list command_layout;
    for (py::handle entry : command) {
        command_layout.append(
            row({sg.attr("Button")(entry, "key"_a = kOpenWebButton, "size"_a = py::make_tuple(10, 3))}));
    }
    // Leaves room around the content: five hits with a longest name of 24 give a list 34
    // characters wide and 8 rows high.
    py::tuple list_size = py::make_tuple(hits.longest_name + 10, py::len(hits.names) + 3);
    return sg.attr("Window")(
        "Empresa eInforma",
        layout({
            row({sg.attr("Listbox")(hits.names, "size"_a = list_size, "font"_a = "Mambo 10",
                                    "select_mode"_a = sg.attr("LISTBOX_SELECT_MODE_MULTIPLE"), "key"_a = kHitList),
                 sg.attr("Column")(command_layout)}),
            row({sg.attr("Button")("USAR DATOS EINFORMA", "font"_a = "Mambo 10", "key"_a = kUseDataButton,
                                   "expand_x"_a = 10)}),
            row({sg.attr("StatusBar")("", "size"_a = py::make_tuple(30, 1), "key"_a = kStatusBar)}),
        }),
        "finalize"_a = true, "keep_on_top"_a = true);
}

}  // namespace

// Returns the chosen hit's address, or None when the window is closed without a choice.
py::object choose_hit(const AcceptedHits& hits) {
    py::object window = choice_window(hits);
    py::object chosen = py::none();
    telvoro::run_event_loop(window, [&](const WindowEvent& read) {
        // Closing is checked before the list's selection is read.
        if (read.window_closed(toolkit())) {
            return NextStep::StopReading;
        } else if (read.is(kOpenWebButton)) {
            // Opens a page for each selected name and keeps the window up, which is why the list
            // allows several; with nothing selected, nothing opens.
            for (py::handle name : read.value(kHitList)) {
                open_in_browser(address_of(hits, name));
            }
        } else if (read.is(kUseDataButton)) {
            py::object selected = read.value(kHitList);
            py::ssize_t selected_count = py::len(selected);
            // Using the data needs exactly one hit; otherwise the user is told so and the window
            // stays for another try.
            if (selected_count > 1) {
                show_choice_error("Solo se permite elegir un Registro por telefono");
            } else if (selected_count == 0) {
                show_choice_error("Debe elegir una empresa de la lista");
            } else {
                chosen = address_of(hits, selected[py::int_(0)]);
                return NextStep::StopReading;
            }
        }
        return NextStep::KeepReading;
    });
    return chosen;
}

}  // namespace fichaweb
