"""The `telvoro` command and its sandbox.

telvoro.command is the console command, a thin host program over the
extension modules crm_api, fichaweb and conf; telvoro.sandbox holds the
local CRM and directory servers that `telvoro demo` and the tests use.
"""
