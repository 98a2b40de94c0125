// The settings class `conf`: the API credentials from config.ini.
#include <optional>

#include "common/documented_function.h"
#include "common/settings_file.h"
#include "crm_api/crm_api.h"
#include "crm_api/file_stamp.h"
#include "crm_api/phone_index.h"

namespace crm_api {

namespace {

// The code page older writers of config.ini used; UTF-8 files are read as such.
const char* const kLegacyEncoding = "cp1250";
const char* const kFinalAddress = "https://www.telvoro.es/";

const char* const kCredentialKeys[] = {"api_key", "private_key"};

void settings_init(py::object self) {
    py::object parser = module_namespace.global("configparser").attr("ConfigParser")();
    telvoro::SettingsRead read = telvoro::read_settings_file(parser, telvoro::kSettingsFileName, kLegacyEncoding);
    if (!parser.attr("has_section")("api").cast<bool>()) {
        parser.attr("add_section")("api");
        for (const char* key : kCredentialKeys) {
            parser.attr("set")("api", key, "");
        }
    }
    // Read before anything is written: a construction that fails writes nothing.
    py::dict settings;
    for (const char* key : kCredentialKeys) {
        settings[key] = telvoro::setting_value(parser, py::str("api"), py::str(key), telvoro::kSettingsFileName);
    }
    settings["urlfinal"] = kFinalAddress;
    telvoro::write_settings_file(parser, telvoro::kSettingsFileName, read);
    self.attr("cvariables") = settings;
}

// The credentials as apicrmforce() would read them, from a file that is only
// read.
py::object credenciales() {
    py::object parser = module_namespace.global("configparser").attr("ConfigParser")();
    telvoro::read_settings_file(parser, telvoro::kSettingsFileName, kLegacyEncoding);
    if (!telvoro::truthy(parser.attr("has_section")("api"))) {
        return py::none();  // conf() would add it empty
    }
    py::dict settings;
    for (const char* key : kCredentialKeys) {
        settings[key] = telvoro::setting_value(parser, py::str("api"), py::str(key), telvoro::kSettingsFileName);
    }
    if (telvoro::credentials_missing(settings)) {
        return py::none();
    }
    return py::make_tuple(settings["api_key"], settings["private_key"]);
}

}  // namespace

void add_credentials_function(py::module_ module) {
    module.attr("credenciales") = telvoro::documented_function(
        "crm_api", "credenciales",
        "The API key and private key of config.ini as (api_key, private_key), read\n"
        "without creating or changing the file; None when the file or its [api]\n"
        "section is missing or a credential is empty (blanks count as content): the\n"
        "test apicrmforce() makes before it stops the program with a popup. As for\n"
        "conf(), KeyError when [api] lacks a key and the errors of a malformed file,\n"
        "all naming config.ini.",
        py::cpp_function(&credenciales));
}

py::object api_setting(const char* key) {
    py::object parser = module_namespace.global("configparser").attr("ConfigParser")();
    telvoro::read_settings_file(parser, telvoro::kSettingsFileName, kLegacyEncoding);
    return parser.attr("get")("api", key, py::arg("fallback") = py::none());
}

py::list settings_section(const char* section) {
    // No section of a file can be named so: [DEFAULT]'s keys stay its own,
    // never read as this section's.
    py::object parser =
        module_namespace.global("configparser").attr("ConfigParser")(py::arg("default_section") = "\n");
    telvoro::read_settings_file(parser, telvoro::kSettingsFileName, kLegacyEncoding);
    py::list pairs;
    if (!telvoro::truthy(parser.attr("has_section")(section))) {
        return pairs;
    }
    for (py::handle key : parser.attr("options")(section)) {
        pairs.append(py::make_tuple(
            key, telvoro::setting_value(parser, py::str(section), key, telvoro::kSettingsFileName)));
    }
    return pairs;
}

namespace {

// A setting of the index: a plain decimal number (digits, at most one '.'),
// read the same in every locale, in [least, most] (`least` itself allowed
// when `least_allowed`); the default when the key is missing or empty.
double index_setting(py::handle parser, const char* key, const char* unit, double fallback, double least,
                     bool least_allowed, double most) {
    py::object value = parser.attr("get")("api", key, py::arg("fallback") = py::none());
    if (value.is_none()) {
        return fallback;
    }
    std::string text = telvoro::lenient_text(py::str(value).attr("strip")());
    if (text.empty()) {
        return fallback;
    }
    bool plain = true;
    int dots = 0;
    for (char c : text) {
        dots += c == '.' ? 1 : 0;
        plain = plain && ((c >= '0' && c <= '9') || c == '.');
    }
    plain = plain && dots <= 1 && text != ".";
    double number = plain ? py::float_(py::str(text)).cast<double>() : -1;
    if (!plain || number < least || (number == least && !least_allowed) || number > most) {
        throw py::value_error("config.ini: [api] " + std::string(key) + " must be " + unit + ", a plain number " +
                              (least_allowed ? "from " : "above ") + telvoro::lenient_text(py::float_(least)) +
                              " to " + telvoro::lenient_text(py::float_(most)) + ", not " +
                              telvoro::repr_text(value));
    }
    return number;
}

}  // namespace

namespace {

// The settings as last read, and the file's stamp then:
// a ring reads them without parsing config.ini again. Never destroyed.
struct KeptIndexSettings {
    std::optional<FileStamp> stamp;
    IndexSettings settings;
};

KeptIndexSettings& kept_index_settings() {
    static KeptIndexSettings* kept = new KeptIndexSettings();
    return *kept;
}

// None when the file cannot be looked at: the settings are then read anew.
std::optional<FileStamp> settings_stamp() {
    try {
        return file_stamp(telvoro::kSettingsFileName);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_OSError)) {
            throw;
        }
        return std::nullopt;
    }
}

IndexSettings read_index_settings() {
    py::object parser = module_namespace.global("configparser").attr("ConfigParser")();
    telvoro::read_settings_file(parser, telvoro::kSettingsFileName, kLegacyEncoding);
    IndexSettings settings;
    settings.refresh_every = 60 * index_setting(parser, "refresco_indice", "minutes", 5, 0, true, 525600);
    settings.rebuild_every = 3600 * index_setting(parser, "reconstruccion_indice", "hours", 24, 0, false, 8760);
    settings.ring_wait = index_setting(parser, "espera_timbre", "seconds", 3, 0, false, 3600);
    return settings;
}

}  // namespace

IndexSettings index_settings() {
    KeptIndexSettings& kept = kept_index_settings();
    std::optional<FileStamp> stamp = settings_stamp();
    if (stamp && kept.stamp && *kept.stamp == *stamp) {
        return kept.settings;
    }
    IndexSettings settings = read_index_settings();
    kept.stamp = stamp;
    kept.settings = settings;
    return settings;
}

void store_api_setting(const char* key, const std::string& value) {
    py::object parser = module_namespace.global("configparser").attr("ConfigParser")();
    telvoro::SettingsRead read = telvoro::read_settings_file(parser, telvoro::kSettingsFileName, kLegacyEncoding);
    if (!parser.attr("has_section")("api").cast<bool>()) {
        parser.attr("add_section")("api");
    }
    // Written as configparser reads it back: a % doubled.
    parser.attr("set")("api", key, py::str(value).attr("replace")("%", "%%"));
    telvoro::write_settings_file(parser, telvoro::kSettingsFileName, read);
}

void add_settings_methods(py::dict& methods) {
    telvoro::add_method(methods, "crm_api", "conf", "__init__",
                        "Reads config.ini from the current directory, adds an [api] section with\n"
                        "empty api_key and private_key when it has none (written to the file) and\n"
                        "sets cvariables: api_key, private_key and urlfinal. OSError when the file\n"
                        "cannot be read or written; UnicodeDecodeError or configparser's errors for\n"
                        "a malformed file, KeyError when [api] lacks a key, all naming config.ini;\n"
                        "nothing is written then.",
                        py::cpp_function(&settings_init, py::arg("self")));
}

}  // namespace crm_api
