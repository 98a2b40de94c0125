// The settings class `conf`: the API credentials from config.ini.
#include "common/documented_function.h"
#include "common/settings_file.h"
#include "crm_api/crm_api.h"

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
    telvoro::add_method(
        methods, "crm_api", "conf", "__init__",
        "Reads config.ini from the current directory, adds an [api] section with\n"
        "empty api_key and private_key when it has none (written to the file) and\n"
        "sets cvariables: api_key, private_key and urlfinal. OSError when the file\n"
        "cannot be read or written; UnicodeDecodeError or configparser's errors for\n"
        "a malformed file, KeyError when [api] lacks a key, all naming config.ini;\n"
        "nothing is written then.",
        py::cpp_function(&settings_init, py::arg("self")));
}

}  // namespace crm_api
