/*
 * Restricts a file to the current user, or carries one file's access rules over to another, with
 * one implementation for Windows and one for POSIX. On Windows both functions convert the path to
 * wide characters and write an access list through SetNamedSecurityInfoW, the private one being
 * built from the process token's user. Failures there become an OSError carrying the Windows code
 * and the path. On POSIX both go through Python's os.chmod, whose own errors pass through.
 */
#include "common/private_file.h"

#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: the access-control headers rely on its types.
#include <aclapi.h>

#include <vector>
#endif

namespace telvoro {

#ifdef _WIN32

namespace {

[[noreturn]] void raise_windows_error(DWORD code, py::handle path) {
    PyErr_SetExcFromWindowsErrWithFilenameObject(PyExc_OSError, static_cast<int>(code), path.ptr());
    throw py::error_already_set();
}

// The path as Windows' wide-character API takes it.
std::wstring wide_path(py::handle path) {
    Py_ssize_t length = 0;
    wchar_t* text = PyUnicode_AsWideCharString(path.ptr(), &length);
    if (text == nullptr) {
        throw py::error_already_set();
    }
    // The explicit length spares a scan for the terminator; the text is Python's allocation, so it
    // is copied and then released with PyMem_Free.
    std::wstring result(text, static_cast<size_t>(length));
    PyMem_Free(text);
    return result;
}

// The security identifier of the user this process runs as, in a buffer
// that holds a TOKEN_USER.
std::vector<unsigned char> current_user(py::handle path) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        raise_windows_error(GetLastError(), path);
    }
    DWORD size = 0;
    // This call is expected to fail: without a buffer it only reports the size needed, which
    // varies with the length of the identifier.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    bool read = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    // Saved before CloseHandle, which may overwrite the thread's last error.
    DWORD code = GetLastError();
    CloseHandle(token);
    if (!read) {
        raise_windows_error(code, path);
    }
    return buffer;
}

}  // namespace

void make_private_file(py::handle path) {
    std::wstring name = wide_path(path);
    std::vector<unsigned char> user_buffer = current_user(path);
    // This points into user_buffer, which must therefore outlive the building of the list below.
    PSID user = reinterpret_cast<TOKEN_USER*>(user_buffer.data())->User.Sid;
    // Room for the list's header and a single entry with its identifier.
    DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user);
    std::vector<unsigned char> acl_buffer(acl_size);
    PACL acl = reinterpret_cast<PACL>(acl_buffer.data());
    if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user)) {
        raise_windows_error(GetLastError(), path);
    }
    // The PROTECTED flag cuts off inheritance; without it the folder's entries would be added to
    // the user's own.
    DWORD code = SetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT,
                                       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, acl, nullptr);
    // These security functions return their error code directly, so GetLastError is not consulted.
    if (code != ERROR_SUCCESS) {
        raise_windows_error(code, path);
    }
}

void copy_file_access(py::handle model, py::handle path) {
    std::wstring model_name = wide_path(model);
    std::wstring name = wide_path(path);
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD code = GetNamedSecurityInfoW(&model_name[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                       &acl, nullptr, &descriptor);
    if (code != ERROR_SUCCESS) {
        raise_windows_error(code, model);
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    // Written as the file's own entries: the new file's folder may pass on others.
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    if ((control & SE_DACL_PROTECTED) == 0) {
        what = DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION;
    }
    code = SetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT, what, nullptr, nullptr, acl, nullptr);
    // acl points inside descriptor, so this may be freed only after the list has been written, and
    // before any throw.
    LocalFree(descriptor);
    if (code != ERROR_SUCCESS) {
        raise_windows_error(code, path);
    }
}

#else

void make_private_file(py::handle path) { py::module_::import("os").attr("chmod")(path, 0600); }

void copy_file_access(py::handle model, py::handle path) {
    py::module_ os = py::module_::import("os");
    // S_IMODE drops the file-type bits: 0100640 becomes 0640.
    py::object mode = py::module_::import("stat").attr("S_IMODE")(os.attr("stat")(model).attr("st_mode"));
    os.attr("chmod")(path, mode);
}

#endif

}  // namespace telvoro
