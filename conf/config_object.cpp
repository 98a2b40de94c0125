// The configuration class `conf`: construction from config.ini.
#include "common/documented_function.h"
#include "common/settings_file.h"
#include "common/user_locale.h"
#include "conf/conf_module.h"

namespace conf_module {

namespace {

const char* const kInitDoc =
    "Reads config.ini (completing it through libzamtoconfig), installs the configured\n"
    "language and derives the run-time settings cvariables; writes what the completion\n"
    "added once all that succeeded. When the API key or the private key is empty,\n"
    "opens the main configuration window before returning. OSError, UnicodeDecodeError\n"
    "or configparser's errors, naming config.ini, for a settings file that cannot be\n"
    "read; ValueError for an auto-close time that is no integer.";
const char* const kMainWindowDoc =
    "The main configuration window: API credentials, language, auto-close time, the\n"
    "Android app and the free-field links (listed from self.crm_api, None or a\n"
    "crm_api client, and from the directory's record of a sample company). \"Ok\"\n"
    "saves everything to config.ini and derives cvariables again. Returns None once\n"
    "the window is closed. A server that fails or a file that cannot be written is\n"
    "shown in a popup; AttributeError when crm_api was never set.";
const char* const kFieldLinksDoc =
    "The window that links CRM account free fields to company-record fields.\n"
    "\"Aplicar\" adds the links made to cvariables['camposlibres'] (saved by the main\n"
    "window's \"Ok\"). Returns the summary text of the links.";
const char* const kThemeDoc =
    "The theme window: each selection is previewed; \"OK\" stores a new theme in\n"
    "config.ini. Returns the theme selected, or cvariables['tema'] when none was.";

// One dict per section of config.ini, each mapping the section name to its
// keys and their defaults.
py::list settings_model(const std::string& language_code) {
    py::dict api;
    api["api_key"] = "";
    api["private_key"] = "";
    api["camposlibres"] = "";
    py::dict windows;
    windows["idioma"] = language_code;
    windows["autocierre_tiempo"] = "60";
    windows["tema"] = "DarkBlue16";
    windows["appandroid"] = "1";

    py::dict api_section;
    api_section["api"] = api;
    py::dict windows_section;
    windows_section["windows"] = windows;
    py::list model;
    model.append(api_section);
    model.append(windows_section);
    return model;
}

// The language of config.ini, or English when it names none (no section or
// key, or a value configparser cannot read). Errors of idioma itself go on.
void install_language(py::object self) {
    py::object code;
    try {
        code = self.attr("configparser")["windows"]["idioma"].attr("lower")();
    } catch (py::error_already_set& error) {
        bool unreadable =
            error.matches(PyExc_KeyError) || error.matches(module_namespace.global("configparser").attr("Error"));
        if (!unreadable) {
            throw;
        }
        telvoro::python_print(py::str("config.ini names no language that can be read (" +
                                      telvoro::repr_text(error.value()) + "); using English"));
        code = py::str("en");
    }
    module_namespace.global("idioma")(code);
}

void config_init(py::object self) {
    telvoro::UserLocale user =
        telvoro::find_user_locale(module_namespace.global("os"), module_namespace.global("locale"));

    self.attr("ficheroini") = telvoro::kSettingsFileName;
    self.attr("configparser") = module_namespace.global("configparser").attr("ConfigParser")();
    std::string filename = telvoro::utf8_text(self.attr("ficheroini"), "ficheroini");
    py::setattr(self, kSettingsReadSlot,
                telvoro::read_settings_file(self.attr("configparser"), filename, user.encoding));
    self.attr("modelo") = settings_model(user.language_code);
    self.attr("lnuevo") = module_namespace.global("libzamtoconfig").attr("manejoini")(self);

    install_language(self);

    self.attr("cvariables") = module_namespace.global("libzamtoconfig").attr("actualizar_variables")(self);
    if (!adjust_run_time_settings(self.attr("cvariables"))) {
        self.attr("app") = py::none();
    }
    self.attr("lcorrectoini") = py::bool_(true);
    // What libzamtoconfig completed, written once every step that can fail
    // has passed: a construction that fails writes nothing.
    telvoro::write_settings_file(self.attr("configparser"), filename, py::tuple(self.attr(kSettingsReadSlot)));

    if (telvoro::credentials_missing(self.attr("cvariables"))) {
        self.attr("crm_api") = py::none();
        self.attr("inicioconfig")();
    }
}

}  // namespace

bool adjust_run_time_settings(py::handle settings) {
    // The host reads the auto-close time as ten times the file's minutes.
    settings["autocierre_tiempo"] = py::int_(settings["autocierre_tiempo"]) * py::int_(10);

    py::object android_value = settings["appandroid"].attr("lower")();
    bool uses_android_app = android_value.equal(py::str("si"));
    settings["appandroid"] = py::bool_(uses_android_app);

    settings["autocierre"] = py::bool_(false);
    if (py::object(settings["autocierre_tiempo"]) > py::int_(0)) {
        settings["autocierre"] = py::bool_(true);
    }
    return uses_android_app;
}

void add_config_object_methods(py::dict& methods) {
    telvoro::add_method(methods, "conf", "conf", "__init__", kInitDoc,
                        py::cpp_function(&config_init, py::arg("self")));
    telvoro::add_method(methods, "conf", "conf", "inicioconfig", kMainWindowDoc,
                        py::cpp_function(&inicioconfig, py::arg("self")));
    telvoro::add_method(methods, "conf", "conf", "unircamposlibre", kFieldLinksDoc,
                        py::cpp_function(&unircamposlibre, py::arg("self")));
    telvoro::add_method(methods, "conf", "conf", "tema", kThemeDoc, py::cpp_function(&tema, py::arg("self")));
}

}  // namespace conf_module
