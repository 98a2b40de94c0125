// The settings class `conf`: the API credentials from config.ini.
#include "common/documented_function.h"
#include "common/settings_file.h"
#include "crm_api/crm_api.h"

namespace crm_api {

namespace {

// The code page older writers of config.ini used; UTF-8 files are read as such.
const char* const kLegacyEncoding = "cp1250";
const char* const kFinalAddress = "https://www.telvoro.es/";

void settings_init(py::object self) {
    py::object parser = module_namespace.global("configparser").attr("ConfigParser")();
    py::object bytes_read = telvoro::read_settings_file(parser, telvoro::kSettingsFileName, kLegacyEncoding);
    if (!parser.attr("has_section")("api").cast<bool>()) {
        parser.attr("add_section")("api");
        for (const char* key : {"api_key", "private_key"}) {
            parser.attr("set")("api", key, "");
        }
    }
    telvoro::write_settings_file(parser, telvoro::kSettingsFileName, kLegacyEncoding, bytes_read);

    py::object api_section = parser["api"];
    py::dict settings;
    settings["api_key"] = api_section["api_key"];
    settings["private_key"] = api_section["private_key"];
    settings["urlfinal"] = kFinalAddress;
    self.attr("cvariables") = settings;
}

}  // namespace

py::object api_setting(const char* key) {
    py::object parser = module_namespace.global("configparser").attr("ConfigParser")();
    telvoro::read_settings_file(parser, telvoro::kSettingsFileName, kLegacyEncoding);
    return parser.attr("get")("api", key, py::arg("fallback") = py::none());
}

void store_api_setting(const char* key, const std::string& value) {
    py::object parser = module_namespace.global("configparser").attr("ConfigParser")();
    py::object bytes_read = telvoro::read_settings_file(parser, telvoro::kSettingsFileName, kLegacyEncoding);
    if (!parser.attr("has_section")("api").cast<bool>()) {
        parser.attr("add_section")("api");
    }
    // Written as configparser reads it back: a % doubled.
    parser.attr("set")("api", key, py::str(value).attr("replace")("%", "%%"));
    telvoro::write_settings_file(parser, telvoro::kSettingsFileName, kLegacyEncoding, bytes_read);
}

void add_settings_methods(py::dict& methods) {
    telvoro::add_method(
        methods, "crm_api", "conf", "__init__", "(self)",
        "Reads config.ini from the current directory, adds an [api] section with\n"
        "empty api_key and private_key when it has none, writes the file back and\n"
        "sets cvariables: api_key, private_key and urlfinal. OSError when the file\n"
        "cannot be read or written; configparser's errors for a malformed file;\n"
        "KeyError when [api] lacks a key.",
        py::cpp_function(&settings_init, py::arg("self")));
}

}  // namespace crm_api
