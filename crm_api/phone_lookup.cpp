// buscatelefono: the accounts with a telephone number in whatever form the
// CRM holds it. No list of forms can cover what people type ("912.345.678",
// "(+34) 912 345 678", "+44 (0)121 ..."), so the service is asked for the
// accounts whose telephones hold the number's digits in order, whatever
// stands between them, and the telephone library decides on our side which
// of those are the same number.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/documented_function.h"
#include "common/made_once.h"
#include "common/python_helpers.h"
#include "crm_api/crm_api.h"
#include "crm_api/phone_index.h"

namespace crm_api {

namespace {

// This CRM's country: numbers without a country code are Spanish, and a
// stored value that is a valid Spanish number is that number.
const char* const kHomeRegion = "ES";
// Fewer significant digits are no subscriber number (112, 1004): those are
// looked for exactly, since their digits would be found inside any number.
const size_t kShortestSubscriberNumber = 6;

std::string digits_of(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits += c;
        }
    }
    return digits;
}

bool only_digits(const std::string& text) { return !text.empty() && digits_of(text).size() == text.size(); }

py::module_ phonenumbers_module() { return py::module_::import("phonenumbers"); }

// Whether the library takes a Spanish number of these national digits for
// a valid one: they match its general pattern and that of one kind of
// number, as is_valid_number decides, through the library's own patterns.
bool valid_spanish_digits(const std::string& national) {
    static py::gil_safe_call_once_and_store<py::object> storage;
    const py::object& pattern = telvoro::made_once(storage, [] {
        py::object metadata = phonenumbers_module().attr("PhoneMetadata").attr("metadata_for_region")(kHomeRegion);
        py::module_ re = py::module_::import("re");
        std::string kinds;
        for (const char* kind : {"premium_rate", "toll_free", "shared_cost", "voip", "personal_number", "pager",
                                 "uan", "voicemail", "fixed_line", "mobile"}) {
            py::object desc = metadata.attr(kind);
            if (desc.is_none() || desc.attr("national_number_pattern").is_none()) {
                continue;
            }
            py::object lengths = desc.attr("possible_length");
            if (py::len(lengths) != 0 && !lengths.contains(py::int_(9))) {
                continue;
            }
            kinds += (kinds.empty() ? "(?:" : "|(?:") +
                     telvoro::utf8_text(desc.attr("national_number_pattern"), "a number pattern") + ")";
        }
        std::string general =
            telvoro::utf8_text(metadata.attr("general_desc").attr("national_number_pattern"), "a number pattern");
        // The general pattern holding for the whole text, and one kind's.
        return py::object(
            re.attr("compile")("(?=(?:" + general + ")\\Z)(?:" + (kinds.empty() ? "(?!)" : kinds) + ")"));
    });
    return !pattern.attr("fullmatch")(national).is_none();
}

// The number phonenumbers reads in text, or None when it cannot.
py::object parsed_number(py::module_ phonenumbers, py::handle text, py::handle region) {
    try {
        return phonenumbers.attr("parse")(text, region);
    } catch (py::error_already_set& error) {
        if (!error.matches(phonenumbers.attr("NumberParseException"))) {
            throw;
        }
        return py::none();
    }
}

bool is_valid(py::module_ phonenumbers, py::handle number) {
    return !number.is_none() && phonenumbers.attr("is_valid_number")(number).cast<bool>();
}

std::string e164_of(py::module_ phonenumbers, py::handle number) {
    return telvoro::utf8_text(
        phonenumbers.attr("format_number")(number, phonenumbers.attr("PhoneNumberFormat").attr("E164")),
        "a number's E.164 form");
}

// The caller's number; a caller ID of digits alone that is no Spanish
// number but one after a "+" ("441212345678") is that international number.
py::object caller_number(py::module_ phonenumbers, const std::string& number) {
    py::object parsed = parsed_number(phonenumbers, py::str(number), py::str(kHomeRegion));
    if (only_digits(number) && !is_valid(phonenumbers, parsed)) {
        py::object international = parsed_number(phonenumbers, py::str("+" + number), py::none());
        if (is_valid(phonenumbers, international)) {
            return international;
        }
    }
    return parsed;
}

// What a stored value has to be to be the caller's number.
struct Caller {
    std::string e164;
    py::object region;  // the caller's own region, for a value stored in its national form
};

// Whether the stored value `value` is the caller's number: read as Spanish;
// when that is no valid number, read in the caller's region, or, digits
// alone, after a "+".
bool same_number(py::module_ phonenumbers, py::handle value, const Caller& caller) {
    if (!py::isinstance<py::str>(value)) {
        return false;
    }
    py::object spanish = parsed_number(phonenumbers, value, py::str(kHomeRegion));
    if (!spanish.is_none()) {
        if (e164_of(phonenumbers, spanish) == caller.e164) {
            return true;
        }
        if (is_valid(phonenumbers, spanish)) {
            return false;
        }
    }
    if (!caller.region.is_none()) {
        py::object national = parsed_number(phonenumbers, value, caller.region);
        if (!national.is_none() && e164_of(phonenumbers, national) == caller.e164) {
            return true;
        }
    }
    std::string packed = telvoro::lenient_text(py::str("").attr("join")(value.attr("split")()));
    if (only_digits(packed)) {
        py::object international = parsed_number(phonenumbers, py::str("+" + packed), py::none());
        return !international.is_none() && e164_of(phonenumbers, international) == caller.e164;
    }
    return false;
}

bool stored_digits_equal(py::handle value, const std::string& digits) {
    return py::isinstance<py::str>(value) && digits_of(telvoro::lenient_text(value)) == digits;
}

// '%9%1%2%...%': the digits in order, anything around and between them.
std::string like_pattern(const std::string& digits) {
    std::string pattern = "%";
    for (char digit : digits) {
        pattern += digit;
        pattern += '%';
    }
    return pattern;
}

// phone LIKE 'p' OR phone2 LIKE 'p' OR phone3 LIKE 'p' for each pattern.
// Only digits and % ever stand between the quotes.
std::string like_where(const std::vector<std::string>& digit_runs) {
    std::string where;
    for (const std::string& digits : digit_runs) {
        for (const char* field : kAccountTelephoneFields) {
            if (!where.empty()) {
                where += " OR ";
            }
            where += std::string(field) + " LIKE '" + like_pattern(digits) + "'";
        }
    }
    return where;
}

py::list candidates(py::handle self, const std::string& where) {
    return self.attr("Listacompleta")("accounts", py::arg("where") = where);
}

// The accounts one of whose telephones `keep` accepts.
py::list kept(py::list accounts, const std::function<bool(py::handle)>& keep) {
    py::list found;
    for (py::handle account : accounts) {
        for (const char* field : kAccountTelephoneFields) {
            if (keep(account.attr("get")(field))) {
                found.append(account);
                break;
            }
        }
    }
    return found;
}

bool is_deleted(py::handle record) { return telvoro::truthy(record.attr("get")("deleted")); }

Caller wanted_number(const CallerNumber& caller) { return Caller{caller.e164, caller.region}; }

}  // namespace

bool is_withheld(py::handle ntlf) {
    if (!py::isinstance<py::str>(ntlf)) {
        return false;
    }
    py::object folded = py::str(ntlf).attr("strip")().attr("casefold")();
    for (const char* withheld : {"", "anonymous", "unknown"}) {
        if (folded.equal(py::str(withheld))) {
            return true;
        }
    }
    return false;
}

CallerNumber read_caller(py::handle ntlf) {
    CallerNumber caller;
    // Checked before the library sees it: nothing is sent for a bad number.
    caller.given = checked_telephone_number(ntlf);
    caller.digits = digits_of(caller.given);
    if (std::optional<std::string> e164 = plain_spanish_number(caller.given)) {
        // Spain dials no trunk prefix: its national form is the significant number.
        caller.e164 = *e164;
        caller.significant = e164->substr(3);
        caller.national_digits = caller.significant;
        caller.region = py::str(kHomeRegion);
        return caller;
    }
    py::module_ phonenumbers = phonenumbers_module();
    py::object parsed = caller_number(phonenumbers, caller.given);
    if (parsed.is_none()) {
        if (caller.digits.size() < kShortestSubscriberNumber) {
            // "9", "0", "+34": a caller ID that was cut, not a number to look for.
            throw py::value_error("not a telephone number: " + telvoro::repr_text(ntlf) + " (fewer than " +
                                  std::to_string(kShortestSubscriberNumber) + " digits that read as no number)");
        }
        caller.kind = CallerNumber::Kind::kUnreadable;
        return caller;
    }
    caller.e164 = e164_of(phonenumbers, parsed);
    caller.significant =
        telvoro::utf8_text(phonenumbers.attr("national_significant_number")(parsed), "a number's digits");
    caller.region = phonenumbers.attr("region_code_for_number")(parsed);
    // Spain dials no trunk prefix: its national form is the significant number.
    caller.national_digits =
        caller.region.equal(py::str(kHomeRegion))
            ? caller.significant
            : digits_of(telvoro::utf8_text(phonenumbers.attr("format_number")(
                                               parsed, phonenumbers.attr("PhoneNumberFormat").attr("NATIONAL")),
                                           "a number's national form"));
    caller.kind = caller.significant.size() < kShortestSubscriberNumber ? CallerNumber::Kind::kShort
                                                                        : CallerNumber::Kind::kNumber;
    return caller;
}

std::optional<std::string> plain_spanish_number(const std::string& text) {
    std::string digits;
    bool plus = false;
    for (size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (c == '+' && digits.empty() && !plus) {
            plus = true;
        } else if (c == '\xC2' && at + 1 < text.size() && text[at + 1] == '\xA0') {
            ++at;  // a no-break space
        } else if (c != ' ' && c != '-' && c != '.' && c != '(' && c != ')') {
            return std::nullopt;
        }
    }
    std::string national;
    if (!plus && digits.size() == 9) {
        national = digits;
    } else if (digits.size() == 11 && digits.compare(0, 2, "34") == 0) {
        national = digits.substr(2);
    } else if (!plus && digits.size() == 13 && digits.compare(0, 4, "0034") == 0) {
        national = digits.substr(4);  // 00, Spain's international prefix
    } else {
        return std::nullopt;
    }
    if (!valid_spanish_digits(national)) {
        return std::nullopt;
    }
    return "+34" + national;
}

std::vector<std::string> caller_keys(const CallerNumber& caller) {
    std::vector<std::string> keys = {caller.digits};
    if (caller.kind == CallerNumber::Kind::kNumber) {
        // With its country code and no + (a value read in the caller's
        // country that starts with its code is read as that number).
        keys = {caller.e164, caller.significant, caller.e164.substr(1)};
        if (caller.national_digits != caller.significant) {
            keys.push_back(caller.national_digits);
        }
    } else if (caller.kind == CallerNumber::Kind::kUnreadable) {
        // A plain Spanish number of these digits is kept under its E.164 form
        // alone, which its digits, with a + or without, give.
        for (const std::string& text : {caller.digits, "+" + caller.digits}) {
            if (std::optional<std::string> e164 = plain_spanish_number(text)) {
                keys.push_back(*e164);
            }
        }
    }
    return keys;
}

std::vector<std::string> stored_keys(py::handle value) {
    std::vector<std::string> keys;
    if (!py::isinstance<py::str>(value)) {
        return keys;
    }
    std::string text;
    try {
        text = telvoro::utf8_text(value, "a stored telephone");
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_UnicodeEncodeError)) {
            throw;
        }
        return keys;  // a lone surrogate: no number, and no text the store can hold
    }
    if (std::optional<std::string> e164 = plain_spanish_number(text)) {
        keys.push_back(*e164);
        return keys;
    }
    std::string digits = digits_of(text);
    if (digits.empty()) {
        return keys;
    }
    keys.push_back(digits);
    py::module_ phonenumbers = phonenumbers_module();
    py::object spanish = parsed_number(phonenumbers, value, py::str(kHomeRegion));
    if (!spanish.is_none()) {
        keys.push_back(e164_of(phonenumbers, spanish));
        if (is_valid(phonenumbers, spanish)) {
            return keys;
        }
    }
    std::string packed = telvoro::lenient_text(py::str("").attr("join")(value.attr("split")()));
    if (only_digits(packed)) {
        py::object international = parsed_number(phonenumbers, py::str("+" + packed), py::none());
        if (!international.is_none()) {
            std::string e164 = e164_of(phonenumbers, international);
            if (keys.back() != e164) {
                keys.push_back(e164);
            }
        }
    }
    return keys;
}

std::string number_key(const CallerNumber& caller) {
    return caller.kind == CallerNumber::Kind::kUnreadable ? caller.digits : caller.e164;
}

bool is_callers_value(const CallerNumber& caller, py::handle value) {
    if (!py::isinstance<py::str>(value)) {
        return false;
    }
    switch (caller.kind) {
        case CallerNumber::Kind::kUnreadable: return stored_digits_equal(value, caller.digits);
        case CallerNumber::Kind::kShort:
            // What the exact filter of the live lookup selects.
            return value.equal(py::str(caller.given)) || value.equal(py::str(caller.digits));
        case CallerNumber::Kind::kNumber: break;
    }
    std::string text = telvoro::lenient_text(value);
    if (std::optional<std::string> e164 = plain_spanish_number(text)) {
        return *e164 == caller.e164;  // a valid Spanish number is that number alone
    }
    return same_number(phonenumbers_module(), value, wanted_number(caller));
}

py::list live_accounts(py::handle self, const CallerNumber& caller) {
    py::list found;
    if (caller.kind == CallerNumber::Kind::kUnreadable) {
        found = kept(candidates(self, like_where({caller.digits})),
                     [&](py::handle value) { return is_callers_value(caller, value); });
    } else if (caller.kind == CallerNumber::Kind::kShort) {
        std::vector<std::string> exact = {caller.given};
        if (caller.digits != caller.given) {
            exact.push_back(caller.digits);
        }
        found = candidates(self, telephone_where(exact));
    } else {
        std::vector<std::string> digit_runs = {caller.significant};
        // Where the national form rewrites the digits (an Argentine mobile is
        // dialled 011 15-2345-6789), that form is stored too.
        if (caller.national_digits.find(caller.significant) == std::string::npos) {
            digit_runs.push_back(caller.national_digits);
        }
        found = kept(candidates(self, like_where(digit_runs)),
                     [&](py::handle value) { return is_callers_value(caller, value); });
    }
    py::list live;
    for (py::handle account : found) {
        if (!is_deleted(account)) {
            live.append(account);
        }
    }
    return live;
}

namespace {

py::list accounts_of(py::handle callers) {
    py::list accounts;
    for (py::handle caller : callers) {
        accounts.append(caller["cuenta"]);
    }
    return accounts;
}

py::object client_buscatelefono(py::object self, py::object ntlf) {
    if (is_withheld(ntlf)) {
        return py::list();
    }
    return accounts_of(find_callers(self, ntlf, true));
}

py::object client_buscallamante(py::object self, py::object ntlf) {
    if (is_withheld(ntlf)) {
        return py::list();
    }
    return find_callers(self, ntlf, true);
}

}  // namespace

bool reads_as_caller(py::handle value, const std::string& number) {
    return is_callers_value(read_caller(py::str(number)), value);
}

void add_phone_lookup_method(py::dict& methods) {
    telvoro::add_method(methods, "crm_api", "apicrmforce", "buscatelefono",
                        "The accounts whose phone, phone2 or phone3 is the telephone number ntlf,\n"
                        "in whatever form either side writes it, and the accounts of the contacts\n"
                        "whose phone1 or phone2 is (each account once); deleted ones never. The\n"
                        "number is read with the phonenumbers library, as Spanish unless it has a\n"
                        "country code (digits alone that are no Spanish number but one after a +,\n"
                        "as an international number). Answered from the local index of the CRM's\n"
                        "telephones (filled at the first lookup that finds none; refreshed first\n"
                        "when [api] refresco_indice says it is due) with no request; a number\n"
                        "the index does not hold is asked of the CRM (Listacompleta('accounts',\n"
                        "where=...) for the accounts whose telephones hold its significant digits\n"
                        "in order, LIKE '%9%1%2%...%', kept where a telephone reads as the same\n"
                        "number: as Spanish, or, when that is no valid number, in the caller's\n"
                        "country or after a +) and what is found goes into the index. [api]\n"
                        "espera_timbre seconds (3) bound the refresh and the request together:\n"
                        "past them, or when the CRM cannot be reached, the index answers alone.\n"
                        "A number of fewer than 6 significant digits is looked for exactly, as\n"
                        "given and as digits; one of 6 digits or more the library cannot read, by\n"
                        "its digits. [] for a withheld number ('', 'anonymous', 'unknown'), with\n"
                        "nothing sent. ValueError, before anything is sent, when ntlf holds\n"
                        "anything but digits, blanks and + - . ( ), no digit, or fewer than 6\n"
                        "digits that read as no number ('9', '+34').",
                        py::cpp_function(&client_buscatelefono, py::arg("self"), py::arg("ntlf")));
    telvoro::add_method(methods, "crm_api", "apicrmforce", "buscallamante",
                        "Who is calling from ntlf, found as buscatelefono finds accounts:\n"
                        "[{'cuenta': <account record>, 'contacto': <contact record or None>,\n"
                        "'web_url': <the account's page>}], each account once; a contact whose\n"
                        "phone1 or phone2 is the number comes with its account (a number on an\n"
                        "account and on one of its contacts gives that account with the contact).\n"
                        "[] for a withheld number; the ValueError of buscatelefono.",
                        py::cpp_function(&client_buscallamante, py::arg("self"), py::arg("ntlf")));
}

}  // namespace crm_api
