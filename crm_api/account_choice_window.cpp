// The window that asks which of several accounts with the caller's number is
// calling.
#include "common/catalogues.h"
#include "common/closing.h"
#include "common/documented_function.h"
#include "crm_api/crm_api.h"

#include <algorithm>
#include <string>

namespace crm_api {

namespace {

using namespace pybind11::literals;
using telvoro::layout;
using telvoro::NextStep;
using telvoro::row;
using telvoro::WindowEvent;

const char* const kAccountList = "-ACCOUNTS-";
const char* const kChooseButton = "-OK-";
const char* const kCancelButton = "-CANCEL-";
const char* const kNotice = "-NOTICE-";
// The window's own event for the Escape key.
const char* const kEscapeKey = "-ESCAPE-";
const size_t kMostRowsShown = 12;

py::object toolkit() { return module_namespace.global("sg"); }

telvoro::WindowTexts window_texts() {
    py::object locale_folder = telvoro::resource_path(py::module_::import("os"), module_namespace.global("sys"),
                                                      module_namespace.global("__file__"), py::str("locale"));
    return telvoro::configured_window_texts(locale_folder);
}

// "name  telephones  (id N)": the telephones that are set, joined by commas.
py::str account_line(py::handle account) {
    py::list telephones;
    for (const char* key : kAccountTelephoneFields) {
        py::object telephone = account.attr("get")(key);
        if (telvoro::truthy(telephone)) {
            telephones.append(py::str(telephone));
        }
    }
    return py::str("{}  {}  (id {})")
        .format(account.attr("get")("name", ""), py::str(", ").attr("join")(telephones),
                account.attr("get")("id"));
}

py::list account_lines(py::handle accounts) {
    py::list lines;
    py::ssize_t index = 0;
    for (py::handle account : accounts) {
        if (!py::isinstance<py::dict>(account)) {
            throw py::type_error("cuentas[" + std::to_string(index) + "] is " +
                                 telvoro::utf8_text(py::repr(py::type::handle_of(account)), "cuentas") +
                                 ", not an account record (a dict, as buscatelefono gives)");
        }
        lines.append(account_line(account));
        ++index;
    }
    if (index == 0) {
        throw py::value_error("cuentas is empty: there is no account to choose");
    }
    return lines;
}

py::str no_row_notice(const telvoro::WindowTexts& texts) {
    return texts.translate("Elija una cuenta de la lista");
}

py::object account_choice_window(const telvoro::WindowTexts& texts, const py::list& lines, py::handle ntlf) {
    py::object sg = toolkit();
    size_t longest_line = 0;
    for (py::handle line : lines) {
        longest_line = std::max(longest_line, py::len(line));
    }
    // Wide enough for the notice, which shows only once needed.
    py::str notice = no_row_notice(texts);
    py::object question =
        texts.translate("Varias cuentas tienen el número %s: ¿quién llama?").attr("__mod__")(py::make_tuple(ntlf));
    py::tuple list_size = py::make_tuple(longest_line + 4, std::min(py::len(lines), kMostRowsShown));
    py::object window = sg.attr("Window")(
        texts.translate("Telvoro: elija la cuenta"),
        layout({
            row({sg.attr("Column")(
                layout({
                    row({sg.attr("Text")(question)}),
                    row({sg.attr("Text")("", "size"_a = py::make_tuple(py::len(notice), 1), "key"_a = kNotice)}),
                }),
                "pad"_a = 0)}),
            row({sg.attr("Listbox")(lines, "size"_a = list_size,
                                    "select_mode"_a = sg.attr("LISTBOX_SELECT_MODE_BROWSE"),
                                    "bind_return_key"_a = true, "key"_a = kAccountList)}),
            row({sg.attr("Button")(texts.translate("Aceptar"), "key"_a = kChooseButton),
                 sg.attr("Button")(texts.translate("Cancelar"), "key"_a = kCancelButton)}),
        }),
        "finalize"_a = true, "keep_on_top"_a = true);
    telvoro::close_on_error(window, [&] {
        window.attr("bind")("<Escape>", kEscapeKey);
        window[py::str(kAccountList)].attr("set_focus")();
    });
    return window;
}

// cuentas[i] of the row selected in the list; None when no row is.
py::object selected_account(const WindowEvent& read, py::handle accounts, const py::list& lines) {
    py::object selected = read.value(kAccountList);
    if (!telvoro::truthy(selected)) {
        return py::none();
    }
    return accounts[lines.attr("index")(selected[py::int_(0)])];
}

py::object eligecuenta(py::object cuentas, py::object ntlf) {
    cuentas = py::list(cuentas);
    py::list lines = account_lines(cuentas);
    telvoro::WindowTexts texts = window_texts();
    py::object window = account_choice_window(texts, lines, ntlf);
    py::object chosen = py::none();
    telvoro::run_event_loop(window, [&](const WindowEvent& read) {
        if (read.window_closed(toolkit())) {
            return NextStep::StopReading;
        } else if (read.is(kCancelButton) || read.is(kEscapeKey)) {
            return NextStep::StopReading;
        } else if (read.is(kChooseButton) || read.is(kAccountList)) {  // the list: Return or a double-click
            chosen = selected_account(read, cuentas, lines);
            if (!chosen.is_none()) {
                return NextStep::StopReading;
            }
            window[py::str(kNotice)].attr("update")(no_row_notice(texts));
        }
        return NextStep::KeepReading;
    });
    return chosen;
}

}  // namespace

void add_account_choice_function(py::module_& module) {
    module.attr("eligecuenta") =
        telvoro::documented_function("crm_api", "eligecuenta",
                                     "The account the user picks, in a window, among cuentas, the records of\n"
                                     "several accounts with the caller's number ntlf (as buscatelefono gives\n"
                                     "them): one row each with its name, telephones and id. Return or a\n"
                                     "double-click on a row, or OK, choose it; OK with no row says so in the\n"
                                     "window. None when the user cancels, presses Escape or closes the window.\n"
                                     "The texts follow config.ini's [windows] idioma. ValueError when cuentas is\n"
                                     "empty, TypeError for an entry that is no dict.",
                                     py::cpp_function(&eligecuenta, py::arg("cuentas"), py::arg("ntlf")));
}

}  // namespace crm_api
