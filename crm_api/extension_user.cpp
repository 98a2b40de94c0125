// The user who answered a call, by the extension that took it: the live
// user of the CRM whose phoneExtension it is; else the user whose e-mail
// config.ini's [extensiones] gives for it (for desks whose CRM holds no
// extensions); else the switchboard user. An extension that names no
// single live user is no match, so a call is never lost to a mistyped
// setting: `telvoro users` shows the settings that match none.
#include <string>

#include "common/documented_function.h"
#include "crm_api/call_journal.h"
#include "crm_api/crm_api.h"

namespace crm_api {

namespace {

// Both the lookup for a call and the list of unmatched entries read this section.
const char* const kExtensionsSection = "extensiones";

// The extension asked for, blanks around it dropped; empty for None.
std::string asked_extension(py::handle value) {
    // Empty is the sign for "no extension given", which usuarioextension answers with the
    // switchboard user. A text of blanks alone ends up the same way, as strip leaves nothing of
    // it.
    if (value.is_none()) {
        return std::string();
    }
    // Python's bool is a kind of int, so True would otherwise pass as a number. A float such as
    // 201.0 is refused too.
    if (py::isinstance<py::bool_>(value) || !(py::isinstance<py::str>(value) || py::isinstance<py::int_>(value))) {
        throw py::value_error("an extension is text or a whole number, not " + telvoro::repr_text(value));
    }
    py::str text = py::str(value).attr("strip")();
    // isprintable turns down tabs, line breaks and control characters but accepts the plain space,
    // hence the second test. " 201 " has become "201" by now and passes; "2 01" raises.
    if (!telvoro::truthy(text.attr("isprintable")()) || telvoro::contains(text, py::str(" "))) {
        throw py::value_error("an extension has no blank or control character inside: " +
                              telvoro::repr_text(value));
    }
    return telvoro::utf8_text(text, "the extension");
}

// A stored extension as text, blanks around it dropped; empty when unset.
std::string stored_extension(py::handle value) {
    // The same types as asked_extension takes, but a bad value reads as unset instead of raising:
    // one odd record or setting must not stop the search. The number 201 and the text "201"
    // compare equal; "0201" is another extension.
    if (value.is_none() || py::isinstance<py::bool_>(value) ||
        !(py::isinstance<py::str>(value) || py::isinstance<py::int_>(value))) {
        return std::string();
    }
    return telvoro::lenient_text(py::str(value).attr("strip")());
}

// Hands back every match, so the caller can tell one user from several. `extension` must not be
// empty, or each live user without a phoneExtension would match.
py::list live_users_at_extension(py::handle users, const std::string& extension) {
    py::list matching;
    for (py::handle user : users) {
        if (is_live_user(user) && stored_extension(user.attr("get")("phoneExtension")) == extension) {
            matching.append(user);
        }
    }
    return matching;
}

// The e-mail config.ini's [extensiones] gives for `extension`, or "".
std::string configured_email_for(const std::string& extension) {
    // The first entry for the extension decides, even when its e-mail is blank; later entries for
    // it are not looked at.
    for (py::handle pair : settings_section(kExtensionsSection)) {
        if (stored_extension(pair[py::int_(0)]) == extension) {
            return telvoro::lenient_text(py::str(pair[py::int_(1)]).attr("strip")());
        }
    }
    return std::string();
}

// Writes into the very dict it is given, as a py::dict argument is a reference and no copy. Pass
// only a dict that may be changed.
py::dict answered_by(py::dict user, const char* origin) {
    user["origen"] = origin;
    return user;
}

// Each step needs exactly one user, and anything else falls through to the next. If two live users
// share 201, the "crm" step finds 2 and is skipped; an [extensiones] e-mail naming one of them
// alone then settles it with origen "extensiones".
py::dict usuarioextension(py::object self, py::object extension) {
    std::string wanted = asked_extension(extension);
    if (!wanted.empty()) {
        // Read once and used for both searches, so they judge the same list of users.
        py::list users = crm_users(self);
        py::list in_crm = live_users_at_extension(users, wanted);
        if (py::len(in_crm) == 1) {
            return answered_by(user_reference(in_crm[0]), "crm");
        }
        std::string email = configured_email_for(wanted);
        if (!email.empty()) {
            py::list by_email = live_users_with_email(users, email);
            if (py::len(by_email) == 1) {
                return answered_by(user_reference(by_email[0]), "extensiones");
            }
        }
    }
    // A copy, so that origen is not written into the dict switchboard_user returned, which may be
    // in use elsewhere.
    py::dict desk;
    for (auto item : switchboard_user(self)) {
        desk[item.first] = item.second;
    }
    return answered_by(desk, "usuario");
}

// The users are passed on whole, not cut down to a reference as usuarioextension does.
py::list usuariosvivos(py::object self) {
    py::list live;
    for (py::handle user : crm_users(self)) {
        if (is_live_user(user)) {
            live.append(user);
        }
    }
    return live;
}

py::list extensionessinusuario(py::object self) {
    py::list pairs = settings_section(kExtensionsSection);
    py::list unmatched;
    // This test stands before crm_users so that an empty section costs no reading of the CRM.
    if (py::len(pairs) == 0) {
        return unmatched;
    }
    py::list users = crm_users(self);
    for (py::handle pair : pairs) {
        std::string email = telvoro::lenient_text(py::str(pair[py::int_(1)]).attr("strip")());
        // The same test as in usuarioextension, so no user and several users both count as
        // unmatched. Every entry is checked, even a second one for an extension already seen.
        if (py::len(live_users_with_email(users, email)) != 1) {
            py::dict entry;
            // The extension is given as the settings hold it, so it can be found there; the e-mail
            // is the trimmed text that was searched for.
            entry["extension"] = pair[py::int_(0)];
            entry["email"] = py::str(email);
            unmatched.append(entry);
        }
    }
    return unmatched;
}

}  // namespace

// Checks an extension without reading the CRM, with the same ValueError as a lookup. The number
// 201 comes back as the text "201"; None and blanks come back as None.
py::object checked_extension(py::handle extension) {
    std::string text = asked_extension(extension);
    return text.empty() ? py::object(py::none()) : py::object(py::str(text));
}

// The handles own nothing, so each is borrowed, which adds a reference for the call; stealing
// would drop one that belongs to the caller.
py::dict call_user(py::handle self, py::handle extension) {
    return usuarioextension(py::reinterpret_borrow<py::object>(self),
                            py::reinterpret_borrow<py::object>(extension));
}

void add_extension_user_methods(py::dict& methods) {
    // The default None makes a call without an extension go straight to the switchboard user.
    telvoro::add_method(methods, "crm_api", "apicrmforce", "usuarioextension",
                        "The CRM user who answered at `extension` (text or a whole number, blanks\n"
                        "around it dropped): {id, branchId, email, origen}. The live user (neither\n"
                        "deleted nor inactive) whose phoneExtension it is, origen 'crm'; else the\n"
                        "live user whose e-mail config.ini's [extensiones] gives for it, origen\n"
                        "'extensiones'; else, and for None, the switchboard user ([api] usuario),\n"
                        "origen 'usuario'. An extension or e-mail naming several live users is no\n"
                        "match. Reads the CRM's users at each call; ValueError for an extension\n"
                        "with a blank or control character inside, and as usuario() when the\n"
                        "switchboard user is needed and cannot be found.",
                        py::cpp_function(&usuarioextension, py::arg("self"), py::arg("extension") = py::none()));
    telvoro::add_method(methods, "crm_api", "apicrmforce", "usuariosvivos",
                        "The CRM's live users (neither deleted nor inactive), as the CRM lists\n"
                        "them (email, phoneExtension, names...), every page read.",
                        py::cpp_function(&usuariosvivos, py::arg("self")));
    telvoro::add_method(methods, "crm_api", "apicrmforce", "extensionessinusuario",
                        "The entries of config.ini's [extensiones] whose e-mail names no single\n"
                        "live user of the CRM, in the file's order: [{extension, email}]. Such an\n"
                        "extension's calls go to the switchboard user. Reads the CRM's users only\n"
                        "when the section holds entries.",
                        py::cpp_function(&extensionessinusuario, py::arg("self")));
}

}  // namespace crm_api
