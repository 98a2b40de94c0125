// Completing config.ini from the configuration object's model, and the
// run-time settings derived from it.
#include "common/settings_file.h"
#include "common/user_locale.h"
#include "libzamtoconfig/libzamtoconfig.h"

namespace libzamtoconfig {

namespace {

const char* const kSettingsSections[] = {"api", "windows"};

// Adds to `parser` every section and key of `model` it lacks, with the
// model's default; existing values are left alone. True when it added any.
bool complete_from_model(py::handle parser, py::handle model) {
    bool added = false;
    for (py::handle section_model : model) {
        for (py::handle section_and_keys : section_model.attr("items")()) {
            py::object section = section_and_keys[py::int_(0)];
            py::object keys = section_and_keys[py::int_(1)];
            if (!telvoro::truthy(parser.attr("has_section")(section))) {
                parser.attr("add_section")(section);
                added = true;
            }
            for (py::handle key_and_default : keys.attr("items")()) {
                py::object key = key_and_default[py::int_(0)];
                if (!telvoro::truthy(parser.attr("has_option")(section, key))) {
                    parser.attr("set")(section, key, key_and_default[py::int_(1)]);
                    added = true;
                }
            }
        }
    }
    return added;
}

}  // namespace

py::object manejoini(py::object obj) {
    py::object os = module_namespace.global("os");
    py::object parser = obj.attr("configparser");
    std::string filename = telvoro::utf8_text(obj.attr("ficheroini"), "ficheroini");

    bool file_existed = telvoro::truthy(os.attr("path").attr("exists")(filename));
    // Decided before completing: the main window then shows its setup guidance.
    bool new_installation = !file_existed || !telvoro::truthy(parser.attr("has_section")("api"));

    if (complete_from_model(parser, obj.attr("modelo"))) {
        // The same legacy code page the conf module read the file with.
        telvoro::UserLocale user =
            telvoro::find_user_locale(os, module_namespace.global("locale"));
        telvoro::write_settings_file(parser, filename, user.encoding);
    }
    return py::bool_(new_installation);
}

py::dict actualizar_variables(py::object obj) {
    py::object parser = obj.attr("configparser");
    py::dict settings;
    for (const char* section : kSettingsSections) {
        if (!telvoro::truthy(parser.attr("has_section")(section))) {
            continue;
        }
        for (py::handle key_and_value : parser.attr("items")(section)) {
            settings[key_and_value[py::int_(0)]] = key_and_value[py::int_(1)];
        }
    }
    return settings;
}

}  // namespace libzamtoconfig
