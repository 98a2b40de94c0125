"""Reading and setting a file's access list on Windows, through ctypes."""
import ctypes
from ctypes import wintypes

SE_FILE_OBJECT = 1
DACL_SECURITY_INFORMATION = 0x4
PROTECTED_DACL_SECURITY_INFORMATION = 0x80000000
SE_DACL_PROTECTED = 0x1000
ACL_REVISION = 2
ACL_SIZE_INFORMATION_CLASS = 2
FILE_ALL_ACCESS = 0x1F01FF
FILE_GENERIC_READ = 0x120089
TOKEN_QUERY = 0x8
TOKEN_USER_CLASS = 1
EVERYONE = "S-1-1-0"
ACE_KINDS = {0: "allowed", 1: "denied"}


class AclSizeInformation(ctypes.Structure):
    _fields_ = [("AceCount", wintypes.DWORD), ("AclBytesInUse", wintypes.DWORD), ("AclBytesFree", wintypes.DWORD)]


def _advapi():
    return ctypes.WinDLL("advapi32", use_last_error=True)


def _check(succeeded):
    if not succeeded:
        raise ctypes.WinError(ctypes.get_last_error())


def _sid_text(sid):
    advapi = _advapi()
    text = wintypes.LPWSTR()
    _check(advapi.ConvertSidToStringSidW(ctypes.c_void_p(sid), ctypes.byref(text)))
    value = text.value
    ctypes.windll.kernel32.LocalFree(text)
    return value


def current_user_sid():
    advapi = _advapi()
    advapi.OpenProcessToken.argtypes = [wintypes.HANDLE, wintypes.DWORD, ctypes.POINTER(wintypes.HANDLE)]
    token = wintypes.HANDLE()
    _check(advapi.OpenProcessToken(ctypes.windll.kernel32.GetCurrentProcess(), TOKEN_QUERY, ctypes.byref(token)))
    size = wintypes.DWORD()
    advapi.GetTokenInformation(token, TOKEN_USER_CLASS, None, 0, ctypes.byref(size))
    buffer = ctypes.create_string_buffer(size.value)
    _check(advapi.GetTokenInformation(token, TOKEN_USER_CLASS, buffer, size, ctypes.byref(size)))
    ctypes.windll.kernel32.CloseHandle(token)
    # TOKEN_USER starts with the SID's address.
    return _sid_text(ctypes.c_void_p.from_buffer(buffer).value)


def access_list(path):
    """(protected, [(kind, SID, rights), ...]) of the file's access list."""
    advapi = _advapi()
    acl = ctypes.c_void_p()
    descriptor = ctypes.c_void_p()
    error = advapi.GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, None, None,
                                         ctypes.byref(acl), None, ctypes.byref(descriptor))
    if error:
        raise ctypes.WinError(error)
    control = wintypes.WORD()
    revision = wintypes.DWORD()
    _check(advapi.GetSecurityDescriptorControl(descriptor, ctypes.byref(control), ctypes.byref(revision)))
    size = AclSizeInformation()
    _check(advapi.GetAclInformation(acl, ctypes.byref(size), ctypes.sizeof(size), ACL_SIZE_INFORMATION_CLASS))
    entries = []
    for index in range(size.AceCount):
        ace = ctypes.c_void_p()
        _check(advapi.GetAce(acl, index, ctypes.byref(ace)))
        kind = ctypes.c_ubyte.from_address(ace.value).value
        mask = wintypes.DWORD.from_address(ace.value + 4).value  # after the 4-byte header; the SID follows
        rights = "full control" if mask == FILE_ALL_ACCESS else hex(mask)
        entries.append((ACE_KINDS.get(kind, kind), _sid_text(ace.value + 8), rights))
    ctypes.windll.kernel32.LocalFree(descriptor)
    return bool(control.value & SE_DACL_PROTECTED), entries


def make_readable_by_everyone(path):
    """A protected list: the user's full control, and reading for everyone."""
    advapi = _advapi()
    sids = []
    for text in (current_user_sid(), EVERYONE):
        sid = ctypes.c_void_p()
        _check(advapi.ConvertStringSidToSidW(text, ctypes.byref(sid)))
        sids.append(sid)
    acl = ctypes.create_string_buffer(256)
    _check(advapi.InitializeAcl(acl, ctypes.sizeof(acl), ACL_REVISION))
    _check(advapi.AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sids[0]))
    _check(advapi.AddAccessAllowedAce(acl, ACL_REVISION, FILE_GENERIC_READ, sids[1]))
    error = advapi.SetNamedSecurityInfoW(path, SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                         None, None, acl, None)
    for sid in sids:
        ctypes.windll.kernel32.LocalFree(sid)
    if error:
        raise ctypes.WinError(error)
