// The main configuration window: what it prepares before it opens, and its
// menu and layout.
#include <sstream>
#include <string>

#include "common/field_links.h"
#include "common/window_toolkit.h"
#include "conf/main_window.h"
#include "conf/toggle_images.h"
#include "conf/web_addresses.h"

namespace conf_module {

namespace {

using namespace pybind11::literals;
using telvoro::layout;
using telvoro::row;
using telvoro::translate;

const char* const kFont = "Mambo 10";
const char* const kLargeFont = "Mambo 20";
const char* const kLinkShown = " <---> ";
// The build's list of languages, codes between blanks; the languages of Spain
// come first, then a separator, then the others.
const char* const kLanguageCodes = TELVORO_LANGUAGES;
const char* const kFirstFlagAfterSeparator = "en";
const int kGuidancePopupSeconds = 2;

void show_failure(py::handle what_failed, py::handle why) {
    toolkit().attr("popup_error")(translate("Error"), what_failed, why, "keep_on_top"_a = true);
}

// Why a call to a server failed, in words a user understands; None for an
// error that is no trouble with the server (a fault of the program).
py::object server_failure_reason(const py::error_already_set& error) {
    py::object requests = py::module_::import("requests");
    if (error.matches(requests.attr("Timeout"))) {
        return translate("El servidor no respondió a tiempo.");
    }
    if (error.matches(requests.attr("ConnectionError"))) {
        return translate("No hay conexión con el servidor.");
    }
    if (error.matches(requests.attr("RequestException"))) {
        return translate("El servidor respondió con un error.");
    }
    return py::none();
}

// An answer the window can use: a list of records, each with a description
// and a type.
bool is_free_field_list(py::handle answer) {
    if (!PyList_Check(answer.ptr())) {
        return false;
    }
    for (py::handle item : answer) {
        if (!PyDict_Check(item.ptr()) || !py::reinterpret_borrow<py::dict>(item).contains("description") ||
            !py::reinterpret_borrow<py::dict>(item).contains("type")) {
            return false;
        }
    }
    return true;
}

// The CRM's account free fields, or None when they could not be had (the
// user is told why: this window is where wrong credentials get mended).
py::object account_free_fields(py::handle crm_client) {
    py::object answer;
    py::object reason = py::none();
    try {
        answer = crm_client.attr("listalibres")("accounts");
    } catch (py::error_already_set& error) {
        reason = server_failure_reason(error);
        // The login answered without a session token.
        if (reason.is_none() && error.matches(PyExc_KeyError)) {
            reason = translate("Forcemanager rechazó las credenciales API.");
        }
        // crm_api's RespuestaDeError: an error answer, told by its status.
        if (reason.is_none() && error.matches(PyExc_ValueError) && py::hasattr(error.value(), "status")) {
            reason = translate("El servidor respondió con un error.");
        }
        if (reason.is_none()) {
            throw;
        }
    }
    if (reason.is_none() && !is_free_field_list(answer)) {
        reason = translate("El servidor respondió con un error.");
    }
    if (!reason.is_none()) {
        show_failure(translate("No se pudieron leer los campos libres de Forcemanager."), reason);
        return py::none();
    }
    return answer;
}

// The sample company's record, whose keys are the fields that can be linked;
// {} when the directory could not be asked.
py::object sample_company_record() {
    try {
        return module_namespace.global("fichaweb").attr("fichaweb")(kSampleCompany);
    } catch (py::error_already_set& error) {
        py::object reason = server_failure_reason(error);
        if (reason.is_none()) {
            throw;
        }
        show_failure(translate("No se pudo consultar el directorio de empresas."), reason);
        return py::dict();
    }
}

// The stored links; none, and the user told, when the text does not read as
// links (the setting itself stays as it is).
py::list stored_links(py::handle stored) {
    try {
        return telvoro::read_field_links(stored, module_namespace.global("ast"));
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError)) {
            throw;
        }
    }
    toolkit().attr("popup_error")(translate("Error"), translate("Los campos libres guardados no se pueden leer."),
                                  "keep_on_top"_a = true);
    return py::list();
}

// A stored link is shown while its free field exists in the CRM and the
// sample record holds a value for its record field.
void show_stored_links(py::handle self) {
    py::object free_fields = self.attr("libreForcemanager");
    py::object unlinked = self.attr("listalibre");
    py::object record = self.attr("jsoneinforma");
    py::object summary = self.attr("presentacioncamposlibre");
    for (py::handle link : stored_links(self.attr("cvariables")["camposlibres"])) {
        py::object description = link[py::int_(0)];
        py::object record_field = link[py::int_(2)];
        for (py::handle free_field : free_fields) {
            py::object shown_description = free_fields[free_field][py::int_(0)];
            if (!shown_description.equal(description) || !telvoro::truthy(record.attr("get")(record_field))) {
                continue;
            }
            summary = summary + free_field + py::str(kLinkShown) + record_field + py::str("\n");
            // A field linked twice leaves the list once.
            if (telvoro::contains(unlinked, free_field)) {
                unlinked.attr("remove")(free_field);
            }
        }
    }
    self.attr("presentacioncamposlibre") = summary;
}

void guidance_popup(py::handle first, py::handle second, py::handle title) {
    py::object sg = toolkit();
    sg.attr("popup_auto_close")(first, second, "title"_a = title, "keep_on_top"_a = true,
                                "icon"_a = sg.attr("SYSTEM_TRAY_MESSAGE_ICON_WARNING"),
                                "auto_close_duration"_a = kGuidancePopupSeconds);
}

// A new installation: where to get the API credentials and the phone bridge.
void first_run_guidance() {
    open_in_browser(kHelpPage, 2);
    guidance_popup(translate("Obtenga api_key API Forcemanager"),
                   translate("Obtenga Password_id API Forcemanager"), translate("Proceso API"));
    open_in_browser(kForceManagerSettingsPage, 1);
    guidance_popup(translate("Ejecute callcenter.msi para unir Terminal Android con Windows"),
                   translate("Instale en su terminal Android remotePhone"), translate("Proceso remotePhone"));
    open_in_browser(kRemotePhoneStorePage, 2);
    open_in_browser(kSetUpVideo, 2);
    open_in_browser(kCompanionInstaller, 2);
}

py::object flag_button(const std::string& code) {
    std::string image = "img\\" + code + ".png";
    return toolkit().attr("Button")("image_filename"_a = module_namespace.global("foldimg")(image),
                                    "key"_a = code + kLanguageButtonSuffix, "border_width"_a = 0,
                                    "size"_a = py::make_tuple(1, 1));
}

py::list flag_row() {
    py::list flags;
    std::istringstream codes(kLanguageCodes);
    std::string code;
    while (codes >> code) {
        if (code == kFirstFlagAfterSeparator) {
            flags.append(toolkit().attr("VerticalSeparator")());
        }
        flags.append(flag_button(code));
    }
    return flags;
}

py::object setting(py::handle self, const char* section, const char* key) {
    return self.attr("configparser")[section][key];
}

}  // namespace

const char* android_toggle_image(bool in_use) { return in_use ? kToggleOnImage : kToggleOffImage; }

void prepare_main_window(py::handle self) {
    self.attr("presentacioncamposlibre") = "";
    self.attr("listalibre") = py::list();
    self.attr("libreForcemanager") = py::dict();

    py::object crm_client = self.attr("crm_api");
    if (!crm_client.is_none()) {
        py::object free_fields = account_free_fields(crm_client);
        if (!free_fields.is_none()) {
            py::object by_description = self.attr("libreForcemanager");
            // A later field with the same description replaces an earlier one.
            for (py::handle item : free_fields) {
                py::list description_and_type;
                description_and_type.append(item["description"]);
                description_and_type.append(item["type"]);
                by_description[item["description"]] = description_and_type;
            }
            self.attr("listalibre") = py::list(by_description.attr("keys")());
        }
    }
    self.attr("jsoneinforma") = sample_company_record();
    show_stored_links(self);
    if (telvoro::truthy(self.attr("lnuevo"))) {
        first_run_guidance();
    }
}

MainWindowState initial_main_window_state(py::handle self) {
    MainWindowState state;
    state.language_code = setting(self, "windows", "idioma");
    py::object stored_android = self.attr("configparser")["windows"].attr("get")("appandroid", "");
    state.android_app_in_use = stored_android.attr("lower")().equal(py::str("si"));
    return state;
}

py::object build_main_window(py::handle self, const MainWindowState& state) {
    py::object sg = toolkit();
    py::list menu_definition = layout({row({translate("&Ayuda"), row({py::str("---"), translate("About...")})})});
    py::object background = sg.attr("theme_background_color")();
    py::object slider = sg.attr("Slider")(
        "range"_a = py::make_tuple(0, 10), "resolution"_a = 1, "disable_number_display"_a = false,
        "tick_interval"_a = 1, "key"_a = kAutoCloseSlider,
        "default_value"_a = setting(self, "windows", "autocierre_tiempo"), "size"_a = py::make_tuple(40, 20),
        "orientation"_a = "horizontal", "font"_a = py::make_tuple("Helvetica", 10));

    py::list window_layout = layout({
        row({sg.attr("Text")(translate(">> CAMBIAR IDIOMA / CHANGE LANGUAGE <<"), "font"_a = kFont,
                             "justification"_a = "center")}),
        flag_row(),
        row({sg.attr("HorizontalSeparator")()}),
        row({sg.attr("Menu")(menu_definition, "tearoff"_a = true, "key"_a = "-MENUBAR-")}),
        row({sg.attr("Text")(translate("APi/APP Procesos: "), "font"_a = kFont),
             sg.attr("Button")(translate("Obtener APi Forcemanager"), "key"_a = kGetApiButton, "font"_a = kFont,
                               "expand_x"_a = true),
             sg.attr("Button")(translate("App enlace Window "), "key"_a = kWindowsCompanionButton,
                               "font"_a = kFont, "expand_x"_a = true),
             sg.attr("Button")(translate("App enlace Android"), "key"_a = kAndroidAppButton, "font"_a = kFont,
                               "expand_x"_a = true)}),
        row({sg.attr("HorizontalSeparator")()}),
        row({sg.attr("Frame")(translate("Introduzca los datos del API"),
                              layout({
                                  row({sg.attr("Text")("api_key API Forcemanager:       "),
                                       sg.attr("Input")("key"_a = kApiKeyInput,
                                                        "default_text"_a = setting(self, "api", "api_key"))}),
                                  row({sg.attr("Text")("Client_secret API Forcemanager: "),
                                       sg.attr("Input")("key"_a = kPrivateKeyInput,
                                                        "default_text"_a = setting(self, "api", "private_key"),
                                                        "password_char"_a = "*")}),
                              }),
                              "font"_a = kFont)}),
        row({sg.attr("HorizontalSeparator")()}),
        row({sg.attr("Column")(layout({row({sg.attr("Frame")(translate("AutoCierre") + py::str(" (Minutos):"),
                                                             layout({row({slider})}), "font"_a = kFont)})})),
             sg.attr("Column")(layout({
                 row({sg.attr("Text")(translate("¿Usar APP Android?"), "key"_a = "6", "font"_a = kFont)}),
                 row({sg.attr("Text")(translate("Remote Call "), "key"_a = "6", "font"_a = kFont)}),
                 row({sg.attr("Button")("", "image_data"_a = android_toggle_image(state.android_app_in_use),
                                        "key"_a = kAndroidToggle,
                                        "button_color"_a = py::make_tuple(background, background),
                                        "border_width"_a = 0, "auto_size_button"_a = true)}),
             }))}),
        row({sg.attr("HorizontalSeparator")()}),
        row({sg.attr("Frame")(
            translate("Campos libre asignados:"),
            layout({row({sg.attr("Multiline")(self.attr("presentacioncamposlibre"), "key"_a = kLinksSummary,
                                              "justification"_a = "c", "size"_a = py::make_tuple(72, 5))})}))}),
        row({sg.attr("Button")(translate("Vincular nuevos campos"), "key"_a = kLinkFieldsButton, "font"_a = kFont,
                               "expand_x"_a = true)}),
        row({sg.attr("HorizontalSeparator")()}),
        row({sg.attr("Button")(kSaveButton, "font"_a = kLargeFont, "expand_x"_a = true),
             sg.attr("Text")("                    "),
             sg.attr("Button")("Cerrar", "key"_a = kCloseButton, "font"_a = kFont)}),
    });

    return sg.attr("Window")(translate("Configuración Telvoro"), window_layout, "finalize"_a = true,
                             "keep_on_top"_a = true, "icon"_a = window_icon(), "auto_size_text"_a = true,
                             "auto_size_buttons"_a = true);
}

}  // namespace conf_module
