"""The listings' `where` filter, read as the SQL-like condition it is.

    condition  := disjunct (OR disjunct)*
    disjunct   := negation (AND negation)*
    negation   := NOT negation | '(' condition ')' | comparison
    comparison := FIELD op value | FIELD [NOT] LIKE string
    op         := = | <> | != | < | > | <= | >=
    value      := 'text' ('' for a quote) | "text" | number

Keywords in any case. Text compares case-insensitively under every
operator, as the service's database compares it; LIKE takes % and _.
A field whose value is null makes its comparison unknown, and unknown
combines as in SQL (NOT unknown is unknown; a record is selected only when
the whole condition is true). Anything else is a WhereError: the server
answers it as an error, never with a guess.
"""
import re


class WhereError(ValueError):
    """The filter cannot be read, or names a field the records lack."""


_TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<string>'(?:[^']|'')*'|"(?:[^"]|"")*")
  | (?P<number>-?\d+(?:\.\d+)?(?![A-Za-z_]))
  | (?P<word>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<operator><>|!=|<=|>=|=|<|>)
  | (?P<paren>[()])
""", re.VERBOSE)

KEYWORDS = {"AND", "OR", "NOT", "LIKE"}


def _tokens(text):
    position = 0
    found = []
    while position < len(text):
        match = _TOKEN.match(text, position)
        if match is None:
            raise WhereError("cannot read the filter at %r" % text[position:position + 20])
        position = match.end()
        kind = match.lastgroup
        value = match.group()
        if kind == "space":
            continue
        if kind == "string":
            quote = value[0]
            value = value[1:-1].replace(quote * 2, quote)
        elif kind == "number":
            value = float(value) if "." in value else int(value)
        elif kind == "word" and value.upper() in KEYWORDS:
            kind, value = "keyword", value.upper()
        found.append((kind, value))
    return found


class _Parser:
    def __init__(self, text):
        self.tokens = _tokens(text)
        self.next = 0

    def peek(self, kind=None, value=None):
        if self.next >= len(self.tokens):
            return False
        token_kind, token_value = self.tokens[self.next]
        return (kind is None or token_kind == kind) and (value is None or token_value == value)

    def take(self, kind, value=None, what=None):
        if not self.peek(kind, value):
            got = self.tokens[self.next][1] if self.next < len(self.tokens) else "the end"
            raise WhereError("expected %s in the filter, found %r" % (what or value or kind, got))
        token = self.tokens[self.next]
        self.next += 1
        return token[1]

    def condition(self):
        terms = [self.disjunct()]
        while self.peek("keyword", "OR"):
            self.next += 1
            terms.append(self.disjunct())
        return terms[0] if len(terms) == 1 else ("or", terms)

    def disjunct(self):
        terms = [self.negation()]
        while self.peek("keyword", "AND"):
            self.next += 1
            terms.append(self.negation())
        return terms[0] if len(terms) == 1 else ("and", terms)

    def negation(self):
        if self.peek("keyword", "NOT"):
            self.next += 1
            return ("not", self.negation())
        if self.peek("paren", "("):
            self.next += 1
            inner = self.condition()
            self.take("paren", ")")
            return inner
        return self.comparison()

    def comparison(self):
        field = self.take("word", what="a field name")
        negated = False
        if self.peek("keyword", "NOT"):
            self.next += 1
            negated = True
        if self.peek("keyword", "LIKE"):
            self.next += 1
            pattern = self.take("string", what="a quoted LIKE pattern")
            test = ("like", field, _like_pattern(pattern))
            return ("not", test) if negated else test
        if negated:
            raise WhereError("NOT after a field name goes only with LIKE")
        operator = self.take("operator", what="a comparison operator")
        if self.peek("string") or self.peek("number"):
            value = self.tokens[self.next][1]
            self.next += 1
            return ("compare", field, operator, value)
        raise WhereError("expected a quoted text or a number after %s %s" % (field, operator))

    def whole(self):
        tree = self.condition()
        if self.next != len(self.tokens):
            raise WhereError("unexpected %r in the filter" % (self.tokens[self.next][1],))
        return tree


def _like_pattern(pattern):
    parts = []
    for character in pattern:
        parts.append(".*" if character == "%" else "." if character == "_" else re.escape(character))
    return re.compile("".join(parts), re.IGNORECASE | re.DOTALL)


def parse(text):
    """The filter's tree; WhereError when it cannot be read."""
    if not text.strip():
        raise WhereError("the filter is empty")
    return _Parser(text).whole()


def field_value(record, field):
    """The value of `field` (any case) in `record`; WhereError when it has none."""
    if field in record:  # the usual case, without a look at every key
        value = record[field]
        return value.get("id") if isinstance(value, dict) else value
    for key, value in record.items():
        if key.lower() == field.lower():
            # A reference ({"id": 16, "value": "Headquarter"}) compares by its id.
            return value.get("id") if isinstance(value, dict) else value
    raise WhereError("no field %r on these records" % field)


def _number(value):
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, (int, float)):
        return value
    try:
        return float(value)
    except (TypeError, ValueError):
        return None


def _compare(left, operator, right):
    if isinstance(right, (int, float)) or isinstance(left, (int, float)):
        left_number, right_number = _number(left), _number(right)
        if left_number is not None and right_number is not None:
            left, right = left_number, right_number
        else:
            left, right = str(left).casefold(), str(right).casefold()
    else:
        left, right = str(left).casefold(), str(right).casefold()
    return {"=": left == right, "<>": left != right, "!=": left != right, "<": left < right,
            ">": left > right, "<=": left <= right, ">=": left >= right}[operator]


def _evaluate(tree, record):
    """True, False, or None for unknown (a null was compared)."""
    kind = tree[0]
    if kind == "compare":
        _, field, operator, literal = tree
        value = field_value(record, field)
        return None if value is None else _compare(value, operator, literal)
    if kind == "like":
        _, field, pattern = tree
        value = field_value(record, field)
        return None if value is None else pattern.fullmatch(str(value)) is not None
    if kind == "not":
        inner = _evaluate(tree[1], record)
        return None if inner is None else not inner
    results = [_evaluate(term, record) for term in tree[1]]
    if kind == "and":
        return False if False in results else None if None in results else True
    return True if True in results else None if None in results else False


def select(records, text):
    """The records the filter `text` selects, in their order; WhereError
    when it cannot be read or names a field the records lack."""
    tree = parse(text)
    return [record for record in records if _evaluate(tree, record) is True]
