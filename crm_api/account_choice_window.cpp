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

// The telephones of `fields` that are set in `record`, joined by commas.
py::str telephones_of(py::handle record, const std::vector<const char*>& fields) {
    py::list telephones;
    for (const char* key : fields) {
        py::object telephone = record.attr("get")(key);
        if (telvoro::truthy(telephone)) {
            telephones.append(py::str(telephone));
        }
    }
    return py::str(", ").attr("join")(telephones);
}

// "name  telephones  (id N)" of an account record; for an entry of
// buscallamante, "person, account name  the person's telephones  (id N)"
// when a contact calls.
py::str account_line(py::handle entry, py::ssize_t index) {
    py::object account = py::reinterpret_borrow<py::object>(entry);
    py::object contact = py::none();
    if (entry.attr("get")("cuenta").ptr() != Py_None && py::isinstance<py::dict>(entry.attr("get")("cuenta"))) {
        account = entry["cuenta"];
        contact = entry.attr("get")("contacto");
        if (!contact.is_none() && !py::isinstance<py::dict>(contact)) {
            throw py::type_error("cuentas[" + std::to_string(index) + "]['contacto'] is " +
                                 telvoro::utf8_text(py::repr(py::type::handle_of(contact)), "cuentas") +
                                 ", not a contact record (a dict, or None)");
        }
    }
    py::object name = account.attr("get")("name", "");
    py::str telephones = telephones_of(account, kAccountTelephoneFields);
    if (!contact.is_none()) {
        py::list person;
        for (const char* key : {"firstName", "lastName"}) {
            py::object part = contact.attr("get")(key);
            if (telvoro::truthy(part)) {
                person.append(py::str(part));
            }
        }
        name = py::str("{}, {}").format(py::str(" ").attr("join")(person), name);
        py::str own = telephones_of(contact, kContactTelephoneFields);
        if (telvoro::truthy(own)) {
            telephones = own;
        }
    }
    return py::str("{}  {}  (id {})").format(name, telephones, account.attr("get")("id"));
}

py::list account_lines(py::handle accounts) {
    py::list lines;
    py::ssize_t index = 0;
    for (py::handle account : accounts) {
        if (!py::isinstance<py::dict>(account)) {
            throw py::type_error("cuentas[" + std::to_string(index) + "] is " +
                                 telvoro::utf8_text(py::repr(py::type::handle_of(account)), "cuentas") +
                                 ", not an account record (a dict, as buscatelefono gives) nor an entry of "
                                 "buscallamante");
        }
        lines.append(account_line(account, index));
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
    py::object window_layout = layout({
        row({sg.attr("Column")(
            layout({
                row({sg.attr("Text")(question)}),
                row({sg.attr("Text")("", "size"_a = py::make_tuple(py::len(notice), 1), "key"_a = kNotice)}),
            }),
            "pad"_a = 0)}),
        // The first row selected, so the arrows move from it and Return takes it.
        row({sg.attr("Listbox")(lines, "size"_a = list_size,
                                "default_values"_a = py::list(lines[py::slice(0, 1, 1)]),
                                "select_mode"_a = sg.attr("LISTBOX_SELECT_MODE_BROWSE"),
                                "bind_return_key"_a = true, "key"_a = kAccountList)}),
        row({sg.attr("Button")(texts.translate("Aceptar"), "key"_a = kChooseButton),
             sg.attr("Button")(texts.translate("Cancelar"), "key"_a = kCancelButton)}),
    });
    py::object window;
    try {
        window = sg.attr("Window")(texts.translate("Telvoro: elija la cuenta"), window_layout, "finalize"_a = true,
                                   "keep_on_top"_a = true);
    } catch (py::error_already_set& error) {
        raise_if_no_display(error);
        throw;
    }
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
    telvoro::WindowTexts texts = user_texts();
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
                                     "The entry the user picks, in a window, among cuentas: the records of\n"
                                     "several accounts with the caller's number ntlf (as buscatelefono gives\n"
                                     "them), or buscallamante's entries ({'cuenta', 'contacto', 'web_url'}).\n"
                                     "One row each: the name (a calling contact's name before its account's),\n"
                                     "the telephones (the contact's own, when it has some) and the account's\n"
                                     "id; the first row is selected, and the arrow keys move from it. Return\n"
                                     "or a double-click on a row, or OK, choose it; OK with no row says so in\n"
                                     "the window. Returns the entry given, or None when the user cancels,\n"
                                     "presses Escape or closes the window. The texts follow config.ini's\n"
                                     "[windows] idioma. ValueError when cuentas is empty, TypeError for an\n"
                                     "entry that is no dict; SinPantalla (a RuntimeError) when no window can\n"
                                     "open here (no display).",
                                     py::cpp_function(&eligecuenta, py::arg("cuentas"), py::arg("ntlf")));
}

}  // namespace crm_api
