// The window that links CRM account free fields to company-record fields.
#include "common/field_links.h"
#include "common/window_toolkit.h"
#include "conf/main_window.h"

namespace conf_module {

namespace {

using namespace pybind11::literals;
using telvoro::layout;
using telvoro::NextStep;
using telvoro::row;
using telvoro::translate;
using telvoro::WindowEvent;

const char* const kFreeFieldList = "-LIBRETEAM-";
const char* const kRecordFieldList = "-EI-";
const char* const kLinkButton = "-UNIR-";
const char* const kApplyButton = "-aplicar-";
const char* const kCancelButton = "-EXIT-";
const char* const kNewLinkShown = " <-- NEW --> ";

py::object field_links_window(py::handle self, py::handle summary) {
    py::object sg = toolkit();
    py::list free_fields = layout({
        row({sg.attr("Text")(translate("Seleccione Campo Forcemanager"))}),
        row({sg.attr("Listbox")(self.attr("listalibre"), "size"_a = py::make_tuple(35, 15),
                                "key"_a = kFreeFieldList, "enable_events"_a = false)}),
    });
    py::list record_fields = layout({
        row({sg.attr("Text")(translate("Seleccione Campo disponible IA"))}),
        row({sg.attr("Listbox")(py::list(self.attr("jsoneinforma").attr("keys")()),
                                "size"_a = py::make_tuple(35, 15), "key"_a = kRecordFieldList,
                                "enable_events"_a = true)}),
    });
    py::list window_layout = layout({
        row({sg.attr("Column")(free_fields), sg.attr("VSeparator")(), sg.attr("Column")(record_fields)}),
        row({sg.attr("HSeparator")()}),
        row({sg.attr("Multiline")(summary, "justification"_a = "center", "key"_a = kLinksSummary,
                                  "size"_a = py::make_tuple(78, 10))}),
        row({sg.attr("HSeparator")()}),
        row({sg.attr("Button")(translate("Unir"), "expand_x"_a = true, "key"_a = kLinkButton,
                               "size"_a = py::make_tuple(10, 2))}),
        row({sg.attr("HSeparator")()}),
        row({sg.attr("Button")(translate("Aplicar"), "expand_x"_a = false, "key"_a = kApplyButton,
                               "size"_a = py::make_tuple(15, 2)),
             sg.attr("Button")(translate("Cancelar"), "expand_x"_a = false, "size"_a = py::make_tuple(10, 1),
                               "key"_a = kCancelButton)}),
    });
    return sg.attr("Window")(translate("Asignar Campos disponibles"), window_layout, "keep_on_top"_a = true,
                             "icon"_a = window_icon());
}

}  // namespace

py::object unircamposlibre(py::object self) {
    py::object summary = self.attr("presentacioncamposlibre");
    py::object links_made = py::str("");
    py::object window = field_links_window(self, summary);
    telvoro::run_event_loop(window, [&](const WindowEvent& read) {
        if (read.window_closed(toolkit()) || read.is(kCancelButton)) {
            return NextStep::StopReading;
        } else if (read.is(kApplyButton)) {
            py::object settings = self.attr("cvariables");
            settings["camposlibres"] = py::str(" ") + links_made + settings["camposlibres"] + py::str(" ");
            return NextStep::StopReading;
        } else if (read.is(kLinkButton)) {
            py::object chosen_record_fields = read.value(kRecordFieldList);
            py::object chosen_free_fields = read.value(kFreeFieldList);
            if (py::len(chosen_record_fields) > 0 && py::len(chosen_free_fields) > 0) {
                py::object description = chosen_free_fields[py::int_(0)];
                py::object record_field = chosen_record_fields[py::int_(0)];
                py::object type = self.attr("libreForcemanager")[description][py::int_(1)];
                summary = summary + description + py::str(kNewLinkShown) + record_field + py::str("\n");
                links_made = links_made + telvoro::stored_field_link(description, type, record_field);
                window[py::str(kLinksSummary)].attr("update")(summary);
                self.attr("listalibre").attr("remove")(description);
                window[py::str(kFreeFieldList)].attr("update")(self.attr("listalibre"));
            } else {
                toolkit().attr("popup_error")(translate("Error"),
                                              translate("Debe seleccionar una columna en cada tabla"),
                                              "keep_on_top"_a = true);
            }
        }
        return NextStep::KeepReading;
    });
    return summary;
}

}  // namespace conf_module
