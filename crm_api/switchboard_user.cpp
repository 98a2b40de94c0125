// The switchboard user: the CRM user who answers the calls on this desktop,
// named by e-mail in config.ini's [api] usuario and looked up once per
// client. Its id is the salesRepId of the calls logged and the salesRepId1
// of the accounts created; its branch, their branchId.
#include <string>

#include "common/documented_function.h"
#include "crm_api/crm_api.h"

namespace crm_api {

namespace {

// What an e-mail address may hold here: it goes between the quotes of a
// where, whose quoting rules the service does not document.
bool is_plain_email(const std::string& text) {
    size_t at = text.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == text.size() || text.find('@', at + 1) != std::string::npos) {
        return false;
    }
    for (char c : text) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-' || c == '+' || c == '@';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

std::string checked_email(py::handle value, const char* what) {
    std::string email = py::str(value).attr("strip")().cast<std::string>();
    if (!is_plain_email(email)) {
        throw py::value_error(std::string(what) + " is not an e-mail address of letters, digits and . _ - + @: " +
                              py::repr(py::str(email)).cast<std::string>());
    }
    return email;
}

std::string configured_email() {
    py::object value = api_setting("usuario");
    std::string email = value.is_none() ? std::string() : py::str(value).attr("strip")().cast<std::string>();
    if (email.empty()) {
        throw py::value_error(
            "no switchboard user: set [api] usuario in config.ini to the e-mail of the CRM user who "
            "answers the calls on this desktop (telvoro config --usuario EMAIL)");
    }
    return checked_email(py::str(email), "config.ini's [api] usuario");
}

// Stores the switchboard user's e-mail in config.ini; the CRM checks it at
// the first call or new account.
void guardausuario(py::object email) {
    std::string checked = checked_email(email, "the switchboard user");
    store_api_setting("usuario", checked);
}

// A reference the service may give as a plain id or as {"id", "value"}.
py::object reference_id(py::handle value) {
    if (py::isinstance<py::dict>(value)) {
        return value.attr("get")("id");
    }
    return py::reinterpret_borrow<py::object>(value);
}

}  // namespace

py::dict switchboard_user(py::handle self) {
    py::object known = py::getattr(self, kUserSlot, py::none());
    if (!known.is_none()) {
        return known;
    }
    std::string email = configured_email();
    py::object users = self.attr("Listacompleta")("users", py::arg("where") = "email = '" + email + "'");
    py::str wanted = py::str(email).attr("casefold")();
    for (py::handle user : users) {
        py::object found = user.attr("get")("email");
        if (py::isinstance<py::str>(found) && found.attr("casefold")().equal(wanted)) {
            py::dict resolved;
            resolved["id"] = reference_id(user["id"]);
            resolved["branchId"] = reference_id(user.attr("get")("branchId"));
            resolved["email"] = found;
            if (resolved["id"].is_none() || resolved["branchId"].is_none()) {
                throw py::value_error("the CRM's user " + email + " (config.ini's [api] usuario) has no id or "
                                      "no branch: " + py::repr(user).cast<std::string>());
            }
            py::setattr(self, kUserSlot, resolved);
            return resolved;
        }
    }
    throw py::value_error("config.ini's [api] usuario, " + email +
                          ", is no user of the CRM: set it to the e-mail of the user who answers the calls "
                          "on this desktop (telvoro config --usuario EMAIL)");
}

void add_switchboard_user_function(py::module_& module) {
    module.attr("guardausuario") = telvoro::documented_function(
        "crm_api", "guardausuario",
        "Stores email as config.ini's [api] usuario, the CRM user who answers the\n"
        "calls on this desktop (the salesRepId of logged calls, the owner and\n"
        "branch of new accounts), creating the file or the section when missing;\n"
        "the rest of the file is kept. Sends nothing: a client checks the user\n"
        "against the CRM when it first needs it. ValueError for anything but an\n"
        "e-mail address of letters, digits and . _ - + @.",
        py::cpp_function(&guardausuario, py::arg("email")));
}

}  // namespace crm_api
