// Completing config.ini from the configuration object's model, and the
// run-time settings derived from it.
#include "common/settings_file.h"
#include "libzamtoconfig/libzamtoconfig.h"

namespace libzamtoconfig {

namespace {

const char* const kSettingsSections[] = {"api", "windows"};

// Adds to `parser` every section and key of `model` it lacks, with the
// model's default; existing values are left alone.
void complete_from_model(py::handle parser, py::handle model) {
    for (py::handle section_model : model) {
        for (py::handle section_and_keys : section_model.attr("items")()) {
            py::object section = section_and_keys[py::int_(0)];
            py::object keys = section_and_keys[py::int_(1)];
            if (!telvoro::truthy(parser.attr("has_section")(section))) {
                parser.attr("add_section")(section);
            }
            for (py::handle key_and_default : keys.attr("items")()) {
                py::object key = key_and_default[py::int_(0)];
                if (!telvoro::truthy(parser.attr("has_option")(section, key))) {
                    parser.attr("set")(section, key, key_and_default[py::int_(1)]);
                }
            }
        }
    }
}

}  // namespace

py::object manejoini(py::object obj) {
    py::object os = module_namespace.global("os");
    py::object parser = obj.attr("configparser");
    std::string filename = telvoro::utf8_text(obj.attr("ficheroini"), "ficheroini");

    bool file_existed = telvoro::truthy(os.attr("path").attr("exists")(filename));
    // Decided before completing: the main window then shows its setup guidance.
    bool new_installation = !file_existed || !telvoro::truthy(parser.attr("has_section")("api"));

    // The configuration object writes the completed settings once its
    // construction has succeeded.
    complete_from_model(parser, obj.attr("modelo"));
    return py::bool_(new_installation);
}

py::dict actualizar_variables(py::object obj) {
    py::object parser = obj.attr("configparser");
    std::string filename = telvoro::utf8_text(obj.attr("ficheroini"), "ficheroini");
    py::dict settings;
    for (const char* section : kSettingsSections) {
        if (!telvoro::truthy(parser.attr("has_section")(section))) {
            continue;
        }
        for (py::handle key : parser.attr("options")(section)) {
            settings[key] = telvoro::setting_value(parser, py::str(section), key, filename);
        }
    }
    return settings;
}

}  // namespace libzamtoconfig
