// The translation catalogues installed beside the modules, as
// locale/<code>/LC_MESSAGES/<code>.mo (the language code is both the gettext
// domain and the language), and the language config.ini names for the windows.
// conf installs a catalogue as the builtin `_`; a window of another module
// reads its texts from one without installing anything.
#pragma once

#include <pybind11/pybind11.h>

namespace telvoro {

namespace py = pybind11;

// `relative` as an absolute path inside the folder of the images and
// catalogues: the folder a one-file bundle unpacks into (sys._MEIPASS), else
// the folder of `module_file`. A text `relative` may name its parts with `\`
// on every platform (the windows name their files img\es.png). Not checked.
py::object resource_path(py::handle os_module, py::handle sys_module, py::handle module_file, py::object relative);

// gettext's translations of language `code` from `locale_folder`. None when
// there is none to use, the reason printed: `code` is not two lower-case
// letters (anything else, a path or "..", could make gettext load a file from
// outside the folder), or its catalogue is missing, unreadable or damaged.
// Any other error goes on.
py::object find_catalogue(py::handle gettext_module, py::handle code, py::handle locale_folder);

// The language the windows show: [windows] idioma of config.ini in lower
// case, the file read as conf reads it; when the file, the section or the key
// is missing, the user's language, which conf() would write there.
py::object configured_language();

// The texts of one window in one language.
class WindowTexts {
public:
    explicit WindowTexts(py::object translations);
    // `text` (the Spanish text, the catalogues' key) in the window's language;
    // the text itself where the catalogue has none.
    py::str translate(const char* text) const;

private:
    py::object translations_;
};

// A window's texts in the configured language, from the catalogues of
// `locale_folder`; in Spanish, as written, when that language has none.
WindowTexts configured_window_texts(py::handle locale_folder);

}  // namespace telvoro
