"""The sandbox directory under its former name: bench/ still imports it from here."""
from telvoro.sandbox.directory_site import DirectorySite, profile_page, profile_pair, search_page  # noqa: F401
