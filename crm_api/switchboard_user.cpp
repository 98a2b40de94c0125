// The switchboard user: the CRM user who answers the calls on this desktop,
// named by e-mail in config.ini's [api] usuario and looked up once per
// client. Its id is the salesRepId of the calls logged and the salesRepId1
// of the accounts created; its branch, their branchId.
#include <string>

#include "common/documented_function.h"
#include "crm_api/crm_api.h"

namespace crm_api {

namespace {

// Whether text (blanks around it dropped) can be an e-mail address: a name,
// an @ and a domain, with no blank or control character inside. Anything
// else an address may hold (an apostrophe, accents) is taken: the address
// is compared with the CRM's users here and never sent in a filter.
bool is_email_address(const py::str& text) {
    if (!telvoro::truthy(text.attr("isprintable")()) || telvoro::contains(text, py::str(" "))) {
        return false;  // a control character, a line break or a blank of any kind
    }
    py::ssize_t at = text.attr("rfind")("@").cast<py::ssize_t>();
    return at > 0 && at + 1 < static_cast<py::ssize_t>(py::len(text));
}

std::string checked_email(py::handle value, const char* what) {
    py::str email = py::str(value).attr("strip")();
    if (!is_email_address(email)) {
        throw py::value_error(std::string(what) +
                              " is not an e-mail address (a name, an @ and a domain, without blanks or control "
                              "characters): " +
                              telvoro::repr_text(email));
    }
    return telvoro::utf8_text(email, what);
}

std::string configured_email() {
    py::object value = api_setting("usuario");
    std::string email = value.is_none() ? std::string() : telvoro::lenient_text(py::str(value).attr("strip")());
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

}  // namespace

py::object reference_id(py::handle value) {
    if (py::isinstance<py::dict>(value)) {
        return value.attr("get")("id");
    }
    return py::reinterpret_borrow<py::object>(value);
}

bool is_live_user(py::handle user) {
    py::object deleted = user.attr("get")("deleted");
    py::object active = user.attr("get")("isActive");
    bool is_deleted = !deleted.is_none() && telvoro::truthy(deleted);
    bool is_inactive = !active.is_none() && !telvoro::truthy(active);
    return !is_deleted && !is_inactive;
}

py::list crm_users(py::handle self) {
    // Every user, compared here: the service does not document how a where
    // quotes a text, and a desk has few users.
    py::object users = self.attr("Listacompleta")("users");
    if (!py::isinstance<py::list>(users)) {
        throw py::value_error("the CRM's users could not be read: " + telvoro::repr_text(users));
    }
    py::list records;
    for (py::handle user : users) {
        if (py::isinstance<py::dict>(user)) {
            records.append(user);
        }
    }
    return records;
}

py::list live_users_with_email(py::handle users, const std::string& email) {
    py::str wanted = py::str(email).attr("casefold")();
    py::list matching;
    for (py::handle user : users) {
        py::object found = user.attr("get")("email");
        if (py::isinstance<py::str>(found) && found.attr("casefold")().equal(wanted) && is_live_user(user)) {
            matching.append(user);
        }
    }
    return matching;
}

py::dict user_reference(py::handle user) {
    py::dict resolved;
    resolved["id"] = reference_id(user["id"]);
    resolved["branchId"] = reference_id(user.attr("get")("branchId"));
    resolved["email"] = user.attr("get")("email");
    return resolved;
}

py::dict switchboard_user(py::handle self) {
    py::object known = py::getattr(self, kUserSlot, py::none());
    if (!known.is_none()) {
        return known;
    }
    std::string email = configured_email();
    py::list matching = live_users_with_email(crm_users(self), email);
    if (py::len(matching) > 1) {
        py::list ids;
        for (py::handle user : matching) {
            ids.append(py::str(reference_id(user["id"])));
        }
        throw py::value_error("config.ini's [api] usuario, " + email + ", is the e-mail of " +
                              std::to_string(py::len(matching)) + " live users of the CRM (ids " +
                              telvoro::lenient_text(py::str(", ").attr("join")(ids)) +
                              "): give each user an e-mail of their own in the CRM");
    }
    if (py::len(matching) == 0) {
        throw py::value_error("config.ini's [api] usuario, " + email +
                              ", is no user of the CRM, or a deleted or inactive one: set it to the "
                              "e-mail of the user who answers the calls on this desktop (telvoro config "
                              "--usuario EMAIL)");
    }
    py::handle user = matching[0];
    py::dict resolved = user_reference(user);
    if (resolved["id"].is_none() || resolved["branchId"].is_none()) {
        throw py::value_error("the CRM's user " + email +
                              " (config.ini's [api] usuario) has no id or "
                              "no branch: " +
                              telvoro::repr_text(user));
    }
    py::setattr(self, kUserSlot, resolved);
    return resolved;
}

void add_switchboard_user_function(py::module_& module) {
    module.attr("guardausuario") =
        telvoro::documented_function("crm_api", "guardausuario",
                                     "Stores email as config.ini's [api] usuario, the CRM user who answers the\n"
                                     "calls on this desktop (the salesRepId of logged calls, the owner and\n"
                                     "branch of new accounts), creating the file or the section when missing;\n"
                                     "the rest of the file is kept. Sends nothing: a client looks the user\n"
                                     "up among the CRM's users, the e-mail compared without regard to case,\n"
                                     "when it first needs it. ValueError for what is no e-mail address (no @\n"
                                     "between a name and a domain, a blank or a control character inside).",
                                     py::cpp_function(&guardausuario, py::arg("email")));
}

}  // namespace crm_api
