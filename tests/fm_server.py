"""The sandbox CRM under its former name: bench/ still imports it from here."""
from telvoro.sandbox.fm_server import ForceManagerServer, RecordedRequest, Store, sample_store  # noqa: F401
