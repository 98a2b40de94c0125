/*
 * Compares the running interpreter's state with the main one's, and on a mismatch leaves an
 * ImportError set for the caller.
 */
#include "common/module_start.h"

namespace telvoro {

bool in_main_interpreter(const char* module_name) {
    if (PyInterpreterState_Get() == PyInterpreterState_Main()) {
        return true;
    }
    PyErr_Format(PyExc_ImportError,
                 "%s cannot be imported in a sub-interpreter: it runs only in the main interpreter", module_name);
    return false;
}

}  // namespace telvoro
