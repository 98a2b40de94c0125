"""The index reads a plain Spanish number (its digits with blanks - . ( ),
after +34, 34, 0034 or nothing) without the telephone library: over a large
generated table of numbers in many forms, Spanish and foreign, valid and not,
every ring the index answers is the one the library's own reading gives
(as Spanish; when that is no valid number in the caller's country, or its
digits after a +)."""
import random

import phonenumbers
import pytest

import crm_api
from telvoro.sandbox import sample_data as data

RANDOM_STATE = 20270102
E164 = phonenumbers.PhoneNumberFormat.E164


def parsed(text, region):
    try:
        return phonenumbers.parse(text, region)
    except phonenumbers.NumberParseException:
        return None


def digits_of(text):
    return "".join(c for c in text if "0" <= c <= "9")


def spanish_numbers(chooser):
    """A number for each three-digit start from 400 to 999 (valid and invalid
    ones), and two for each start of a mobile or a landline."""
    numbers = ["%d%06d" % (start, chooser.randrange(10 ** 6)) for start in range(400, 1000)]
    numbers += ["%d%07d" % (start, chooser.randrange(10 ** 7)) for start in (60, 61, 62, 65, 67, 69, 71, 74, 78, 91, 93,
                                                                              95, 96, 98, 81, 88)]
    return numbers


def forms_of(digits):
    """How people and caller IDs write a Spanish number, and ways the cheap
    reading must leave to the library."""
    a, b, c = digits[:3], digits[3:6], digits[6:]
    return data.spanish_forms(digits) + [
        "34" + digits, "34 %s %s %s" % (a, b, c), "+ 34 %s" % digits, "( +34 ) %s-%s-%s" % (a, b, c),
        "0034-%s-%s-%s" % (a, b, c), "(%s) %s %s" % (a, b, c), " %s.%s-%s " % (a, b, c), "+%s" % digits,
        "+0034%s" % digits, "%s+%s" % (a, b + c), "34+%s" % digits, "00 34 %s" % digits, "340%s" % digits,
        "+34 (0) %s" % digits, "tel. %s" % digits, "%s / %s" % (digits, c), "%s ext 12" % digits, "%s\t%s" % (a, b + c),
        "++34%s" % digits, "3434%s" % digits,
    ]


FOREIGN = ["+44 20 7946 0958", "020 7946 0958", "0044 20 7946 0958", "442079460958", "+33 1 23 45 67 89",
           "01 23 45 67 89", "+1 212 555 0100", "12125550100", "+91 98765 43210", "+5491123456789",
           "011 15-2345-6789", "+999 123 4567", "9991234567", "112", "+34 112", "1004", "123456", "+3412345"]


def generated_values():
    chooser = random.Random(RANDOM_STATE)
    values = []
    for digits in spanish_numbers(chooser):
        forms = forms_of(digits)
        values += chooser.sample(forms, 5)
    return values + FOREIGN


def callers_of(values):
    """Caller IDs to look up: every value that is a caller ID, and each
    number's own forms."""
    callers = set()
    for value in values:
        text = value.strip()
        if text and all(c in "0123456789 +-.()" for c in text) and digits_of(text):
            callers.add(text)
    for value in values:
        number = parsed(value, "ES")
        if number is not None:
            e164 = phonenumbers.format_number(number, E164)
            callers.update([e164, e164[1:], "00" + e164[1:]])
    return sorted(callers)


class LibraryReading:
    """Which stored values are the caller's number, by the library alone."""

    def __init__(self, values):
        self.values = values
        self.valid_spanish = {}  # E.164 form -> the values that are that valid Spanish number
        self.others = []  # (position, E.164 form as Spanish or None) of the rest
        self.national = {}  # (position, region) -> E.164 form read in that region, or None
        self.after_plus = {}  # position -> E.164 form of its digits after a +, or None
        for at, value in enumerate(values):
            number = parsed(value, "ES")
            if number is not None and phonenumbers.is_valid_number(number):
                self.valid_spanish.setdefault(phonenumbers.format_number(number, E164), []).append(at)
            else:
                self.others.append((at, None if number is None else phonenumbers.format_number(number, E164)))

    @staticmethod
    def caller(text):
        number = parsed(text, "ES")
        if text.isdigit() and not (number is not None and phonenumbers.is_valid_number(number)):
            international = parsed("+" + text, None)
            if international is not None and phonenumbers.is_valid_number(international):
                return international
        return number

    def matches(self, text):
        """The positions of the values that are the caller's number; None for
        a caller ID that is no number."""
        digits = digits_of(text)
        number = self.caller(text)
        if number is None:
            if len(digits) < 6:
                return None
            return [at for at, value in enumerate(self.values) if digits_of(value) == digits]
        if len(phonenumbers.national_significant_number(number)) < 6:
            return [at for at, value in enumerate(self.values) if value in (text, digits)]
        wanted = phonenumbers.format_number(number, E164)
        region = phonenumbers.region_code_for_number(number)
        found = list(self.valid_spanish.get(wanted, []))
        found += [at for at, spanish in self.others if self.same(at, spanish, wanted, region)]
        return sorted(found)

    def same(self, at, spanish, wanted, region):
        if spanish == wanted:
            return True
        if region is not None and region != "ES":  # read in Spain it is `spanish`
            if (at, region) not in self.national:
                national = parsed(self.values[at], region)
                self.national[at, region] = None if national is None else phonenumbers.format_number(national, E164)
            if self.national[at, region] == wanted:
                return True
        if at not in self.after_plus:
            packed = "".join(self.values[at].split())
            international = parsed("+" + packed, None) if packed.isdigit() else None
            self.after_plus[at] = None if international is None else phonenumbers.format_number(international, E164)
        return self.after_plus[at] == wanted


def test_every_ring_the_index_answers_is_the_librarys_reading(sandbox):
    values = generated_values()
    first = 100000
    sandbox.crm.store.accounts[:] = [{"id": first + at, "name": "Cuenta %d" % at, "phone": value, "branchId": 16,
                                      "salesRepId1": 3} for at, value in enumerate(values)]
    sandbox.crm.store.contacts[:] = []
    crm_api.apicrmforce().llenaindice()
    reading = LibraryReading(values)
    callers = callers_of(values)
    assert len(values) > 3000 and len(callers) > 3000
    wrong = []
    for caller in callers:
        expected = reading.matches(caller)
        try:
            found = [account["id"] - first for account in crm_api.buscaenindice(caller)]
        except ValueError:
            found = None
        if found != expected:
            wrong.append((caller, found, expected))
    assert wrong[:20] == [] and len(wrong) == 0
