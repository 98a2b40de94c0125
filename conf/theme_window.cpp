// The theme window: every selection previewed, "OK" stores the theme.
#include "common/window_toolkit.h"
#include "conf/conf_module.h"

namespace conf_module {

namespace {

using namespace pybind11::literals;
using telvoro::layout;
using telvoro::NextStep;
using telvoro::row;
using telvoro::translate;
using telvoro::WindowEvent;

const char* const kThemeList = "-LIST-";
const char* const kOkButton = "-ok-";
const char* const kLeaveButton = "-S-";

py::object theme_window() {
    py::object sg = toolkit();
    py::list window_layout = layout({
        row({sg.attr("Text")(translate("Lista Aspecto disponible"))}),
        row({sg.attr("Text")(translate("Seleccione para ventana Ejemplo"))}),
        row({sg.attr("Listbox")("values"_a = sg.attr("theme_list")(), "size"_a = py::make_tuple(20, 12),
                                "key"_a = kThemeList, "enable_events"_a = true)}),
        row({sg.attr("Button")("OK", "key"_a = kOkButton), sg.attr("Button")("Salir", "key"_a = kLeaveButton)}),
    });
    return sg.attr("Window")(translate("Configura Aspecto"), window_layout,
                             "icon"_a = sg.attr("ICON_BUY_ME_A_COFFEE"), "keep_on_top"_a = true);
}

// The theme selected in the list, or None when there is none (nothing
// selected yet, or the window gone).
py::object selected_theme(const WindowEvent& read) {
    if (!PyDict_Check(read.values.ptr()) || !read.values.contains(kThemeList)) {
        return py::none();
    }
    py::object selection = read.value(kThemeList);
    if (py::len(selection) == 0) {
        return py::none();
    }
    return selection[py::int_(0)];
}

}  // namespace

py::object tema(py::object self) {
    py::object window = theme_window();
    // The last selection seen: a toolkit may give no values once the window is closed.
    py::object chosen = py::none();
    telvoro::run_event_loop(window, [&](const WindowEvent& read) {
        py::object selected = selected_theme(read);
        if (!selected.is_none()) {
            chosen = selected;
        }
        if (read.window_closed(toolkit()) || read.is(kLeaveButton)) {
            return NextStep::StopReading;
        } else if (read.is(kOkButton)) {
            if (chosen.is_none()) {
                return NextStep::StopReading;  // nothing to store
            }
            if (!chosen.equal(self.attr("cvariables")["tema"])) {
                set_setting(self, "windows", "tema", chosen);
                if (!save_settings_file(self)) {
                    return NextStep::KeepReading;
                }
                toolkit().attr("theme")(chosen);
            }
            return NextStep::StopReading;
        } else if (!selected.is_none()) {
            toolkit().attr("theme")(selected);
            toolkit().attr("popup_auto_close")(py::str("Este tema es  {}").format(selected));
        }
        return NextStep::KeepReading;
    });
    return chosen.is_none() ? py::object(self.attr("cvariables")["tema"]) : chosen;
}

}  // namespace conf_module
