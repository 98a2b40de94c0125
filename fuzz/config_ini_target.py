"""config.ini's bytes, read (and written back) by crm_api.conf()."""
import atheris

from support import fuzz

with atheris.instrument_imports(include=["configparser"]):
    import configparser  # its branches guide the fuzzer too
import crm_api


def test_one_input(data):
    with open("config.ini", "wb") as file:
        file.write(data)
    try:
        settings = crm_api.conf()
    except (configparser.Error, KeyError, UnicodeDecodeError):
        return  # a malformed file, an [api] section without a key, bytes in none of the encodings read
    assert set(settings.cvariables) == {"api_key", "private_key", "urlfinal"}


if __name__ == "__main__":
    fuzz(test_one_input)
