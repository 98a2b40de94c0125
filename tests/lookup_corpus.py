"""Result and profile pages for comparing the lookup with the plain Python
reading: the sandbox's own pages, variations generated from a fixed random
state (so a failing page can be made again from its number), and hand-made
hostile ones.

Each page is a `Page`: the body as bytes, the Content-Type it is served
with, and a name saying where it comes from.

Left out on purpose, because even the two parsers of the plain reading
(Python's html.parser for the result page, lxml for the profile) disagree
on them and no browser settles it: duplicate attributes, unknown entities,
anchors inside <title> or <textarea>, CDATA sections.
"""
import html
import random
from dataclasses import dataclass

from telvoro.sandbox.directory_site import VALUE_CLASS, profile_page, search_page

RANDOM_STATE = 20260115
GENERATED_RESULT_PAGES = 150
GENERATED_PROFILE_PAGES = 150
HTML_TYPE = "text/html; charset=utf-8"


@dataclass
class Page:
    name: str
    body: bytes
    content_type: str = HTML_TYPE


# Pieces the generated pages are made of.

NAMES = ["ACME IBERICA SL", "Talleres García", "BAR PEPE", "café & té", "Ñandú S.A.",
         "O'Brien Ltd", "ZAPATERÍA \"LUIS\"", "EMPRESA  DOBLE  ESPACIO", "", "  ",
         "uno\ndos", "€uro SL", "日本語", "a<b", "MAYÚSCULAS y minúsculas"]
ENTITY_TEXTS = ["&amp;", "&eacute;", "&Ntilde;", "&#241;", "&#xF1;", "&nbsp;", "&lt;b&gt;",
                "&quot;", "&#8364;", "&euro;", "&copy;"]
TITLES = ["Ver perfil %s", "Pulse para Ver perfil de %s", "ver perfil %s", "VER PERFIL %s",
          "Ver  perfil %s", "Ver perfil", "Ver perfil\xa0%s", "Perfil %s", ""]
HREFS = ["/empresa/%d.html", "empresa/%d.html", "../empresa/%d.html", "//127.0.0.1:1/e/%d.html",
         "/empresa/%d.html?a=1&b=2", "/empresa/%d.html#ficha", "javascript:void(%d)",
         "mailto:info%d@acme.es", "", "  /empresa/%d.html  ", "/empresa/%d%%20x.html",
         "HTTP://127.0.0.1:1/E/%d.HTML"]
INLINE_TAGS = ["b", "i", "span", "em", "strong", "small", "font", "u"]
BLOCK_TAGS = ["div", "p", "li", "td", "section", "h3"]
VALUES = ["B12345678", "España CL MAYOR 1, MADRID", "Madrid", "28013", "info@acme.es",
          " 910 000 000 ", "", "  ", "\n", "Bar# Restaurante", "línea 1\nlínea 2", "50%",
          "a & b", "x\ty"]
LABELS = ["Razón Social", "CIF", "Domicilio Social", "Localidad", "Provincia", "Código postal",
          "Email", "Teléfono", "Actividad", "Nota# interna", " ", "\n", "\n  \t", "Web:",
          "Forma jurídica", "Capital social (€)"]


def _by_roll(rng, table, otherwise):
    """One roll: the first of `table`'s (limit, make) whose limit the roll is
    under, made; `otherwise` made when it is under none."""
    roll = rng.random()
    for limit, make in table:
        if roll < limit:
            return make()
    return otherwise()


def _text(rng, pool):
    """A text for markup: a pool entry escaped, sometimes with an entity or raw
    characters that need no escaping."""
    text = html.escape(rng.choice(pool), quote=False)
    roll = rng.random()
    if roll < 0.25:
        text += rng.choice(ENTITY_TEXTS)
    elif roll < 0.35:
        text = rng.choice(ENTITY_TEXTS) + text
    return text


def _attribute(rng, name, value):
    quoting = rng.random()
    if quoting < 0.6:
        return ' %s="%s"' % (name, html.escape(value, quote=True))
    if quoting < 0.8:
        return " %s='%s'" % (name, value.replace("&", "&amp;").replace("'", "&#39;"))
    if value and not any(c in value for c in " \t\n\"'=<>`&"):
        return " %s=%s" % (name, value)
    return ' %s="%s"' % (name, html.escape(value, quote=True))


def _inline(rng, markup):
    tag = rng.choice(INLINE_TAGS)
    return "<%s>%s</%s>" % (tag, markup, tag)


def _anchor_inner(rng, name):
    text = html.escape(name, quote=False)
    return _by_roll(rng, [
        (0.45, lambda: text),
        (0.55, lambda: text + rng.choice(ENTITY_TEXTS)),
        (0.65, lambda: "%s %s SL" % (text, _inline(rng, _text(rng, NAMES)))),
        (0.7, lambda: "<%s>%s</%s>" % (rng.choice(INLINE_TAGS), text, "b")),
        (0.75, lambda: "%s<!-- nota -->%s" % (text, _text(rng, NAMES))),
        (0.8, lambda: "%s<br>%s" % (text, _text(rng, NAMES))),
        (0.85, lambda: "\n  %s\n" % text),
        (0.9, lambda: "%s<img src=x.png alt='logo'>" % text),
        (0.95, lambda: "<%s>%s" % (rng.choice(INLINE_TAGS), text)),  # left open
    ], lambda: "")


def _anchor(rng, index):
    name = rng.choice(NAMES)
    title = rng.choice(TITLES)
    title = title % name if "%s" in title else title
    href = rng.choice(HREFS)
    href = href % index if "%d" in href else href
    tag = "A" if rng.random() < 0.1 else "a"
    attributes = []
    if rng.random() < 0.93:
        attributes.append(_attribute(rng, "HREF" if rng.random() < 0.1 else "href", href))
    if rng.random() < 0.95:
        attributes.append(_attribute(rng, "title" if rng.random() < 0.9 else "Title", title))
    elif rng.random() < 0.5:
        attributes.append(" title")
    if rng.random() < 0.2:
        attributes.append(_attribute(rng, "class", rng.choice(["enlace", "a b", ""])))
    rng.shuffle(attributes)
    close = "</%s>" % tag if rng.random() < 0.92 else ""
    return "<%s%s>%s%s" % (tag, "".join(attributes), _anchor_inner(rng, name), close)


def _result_item(rng, index):
    anchor = _anchor(rng, index)
    return _by_roll(rng, [
        (0.5, lambda: "<li>%s</li>" % anchor),
        (0.6, lambda: "<li>%s" % anchor),  # items left open
        (0.7, lambda: "<tr><td>%s</td><td>%s</td></tr>" % (anchor, _text(rng, NAMES))),
        (0.75, lambda: "<p>%s <span>%s</span></p>" % (anchor, _text(rng, VALUES))),
        (0.8, lambda: "<div class=\"r\"><h3>%s</h3>\n<p>%s</p></div>" % (anchor, _text(rng, VALUES))),
        (0.84, lambda: "<script>var a = '<a href=\"/x\" title=\"Ver perfil X\">X</a>';</script>%s" % anchor),
        (0.87, lambda: "<!-- <a href=\"/y\" title=\"Ver perfil Y\">Y</a> -->%s" % anchor),
        (0.9, lambda: "<style>a { color: red }</style>%s" % anchor),
        (0.93, lambda: "%s%s" % (anchor, _anchor(rng, index + 1000))),
        (0.96, lambda: "<noscript>%s</noscript>" % anchor),
    ], lambda: anchor)


def _declare(rng, encoding):
    """Where the page says its encoding: a meta element, the header, both, neither."""
    roll = rng.random()
    head_meta = ""
    content_type = "text/html"
    if roll < 0.35:
        head_meta = '<meta charset="%s">' % encoding
    elif roll < 0.5:
        head_meta = '<meta http-equiv="Content-Type" content="text/html; charset=%s">' % encoding
    if 0.3 < roll < 0.7:
        content_type = "text/html; charset=%s" % encoding
    return head_meta, content_type


def _encode(rng, markup_head, markup_body):
    encoding = rng.choice(["utf-8", "utf-8", "utf-8", "windows-1252", "iso-8859-1", "iso-8859-15"])
    head_meta, content_type = _declare(rng, encoding)
    doctype = rng.choice(["<!DOCTYPE html>", "", "<!doctype html>\n",
                          '<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01//EN">\n'])
    markup = "%s<html><head>%s%s</head><body>%s</body></html>" % (
        doctype, head_meta, markup_head, markup_body)
    body = markup.encode(encoding, "xmlcharrefreplace")
    if encoding == "utf-8" and rng.random() < 0.1:
        body = b"\xef\xbb\xbf" + body
    return body, content_type


def generated_result_page(number):
    rng = random.Random(RANDOM_STATE * 1000 + number)
    items = [_result_item(rng, index) for index in range(rng.randint(0, 12))]
    # two plain hits at the end, so most pages open the choice window
    items += ['<li><a href="/empresa/fin-%d.html" title="Ver perfil FIN">FIN %d</a></li>' % (n, n)
              for n in range(2)]
    wrapper = rng.choice(["<ul class=\"resultados\">\n%s\n</ul>", "<table>%s</table>",
                          "<div>%s</div>", "%s"])
    separator = rng.choice(["\n", "", " ", "\n\t"])
    body, content_type = _encode(rng, "<title>Empresas</title>", wrapper % separator.join(items))
    return Page("generated result page %d" % number, body, content_type)


# Profile pages

VALUE_TAGS = ["span", "span", "div", "td", "p", "b", "a", "strong"]


def _value_inner(rng):
    text = _text(rng, VALUES)
    return _by_roll(rng, [
        (0.4, lambda: text),
        (0.48, lambda: "%s<br>%s" % (text, _text(rng, VALUES))),
        (0.54, lambda: '<a href="mailto:x@acme.es">%s</a> (<i>%s</i>)' % (text, _text(rng, VALUES))),
        (0.6, lambda: "%s<script>document.write('x');</script>%s" % (text, _text(rng, VALUES))),
        (0.64, lambda: "%s<style>.x{}</style>" % text),
        (0.68, lambda: "%s<template><b>oculto</b></template>" % text),
        (0.71, lambda: "<ruby>%s<rp>(</rp><rt>yomi</rt><rp>)</rp></ruby>" % text),
        (0.75, lambda: "%s<!-- comentario -->%s" % (text, _text(rng, VALUES))),
        (0.79, lambda: "<pre>  %s  \n </pre>" % text),
        (0.82, lambda: "%s <b> </b>\n <i>\n</i>" % text),
        (0.85, lambda: "<%s>%s" % (rng.choice(INLINE_TAGS), text)),  # left open
        (0.88, lambda: '%s<span class="%s">%s</span>' % (text, VALUE_CLASS, _text(rng, VALUES))),
        (0.9, lambda: "<textarea>  %s\n</textarea>" % text),
        (0.93, lambda: "<?php echo 1; ?>%s" % text),
    ], lambda: text + rng.choice(ENTITY_TEXTS))


def _value_class(rng):
    return rng.choice([VALUE_CLASS] * 6 + [
        "dato %s" % VALUE_CLASS, "%s\tdato" % VALUE_CLASS, " %s " % VALUE_CLASS,
        "%s\xa0otra" % VALUE_CLASS, "\n%s\n" % VALUE_CLASS,
        "TD-DATOS-EXTERNOS", "td-datos-externos-no", "td-datos", ""])


def _pair(rng):
    tag = rng.choice(VALUE_TAGS)
    attributes, inner = _attribute(rng, "class", _value_class(rng)), _value_inner(rng)
    value = "<%s%s>%s</%s>" % (tag, attributes, inner, tag)
    cell = "<td%s>%s</td>" % (attributes, inner)
    label = _text(rng, LABELS)
    return _by_roll(rng, [
        (0.4, lambda: "<p>%s%s</p>" % (label, value)),
        (0.5, lambda: "<tr><th>%s</th>%s</tr>" % (label, cell)),
        (0.55, lambda: "<p><b>%s</b>%s</p>" % (label, value)),  # the label is inside an element
        (0.6, lambda: "<p><b>x</b>%s%s</p>" % (label, value)),
        (0.65, lambda: "<p>%s<!-- c -->%s</p>" % (label, value)),
        (0.68, lambda: "<p><!-- c -->%s%s</p>" % (label, value)),
        (0.72, lambda: "%s%s" % (label, value)),
        (0.75, lambda: "<p>%s\n%s</p>" % (label, value)),
        (0.78, lambda: "<pre>%s%s</pre>" % (rng.choice(["  ", "\n", label]), value)),
        (0.8, lambda: "<p><span>%s</span>%s</p>" % (label, value)),
        (0.83, lambda: "<p>%s<br>%s</p>" % (label, value)),
        (0.86, lambda: "<p>%s<script>var x = 1;</script>%s</p>" % (label, value)),
        (0.88, lambda: "<p>%s%s" % (label, value)),  # paragraph left open
        (0.9, lambda: "<dl><dt>%s<dd>%s</dl>" % (label, value)),
        (0.92, lambda: "<p><b>%s</b> %s</p>" % (label, value)),
        (0.94, lambda: "<table><tr><td>%s</td>%s</tr></table>" % (label, value)),
        (0.96, lambda: "<p>%s<template>t</template>%s</p>" % (label, value)),
    ], lambda: "<ul><li>%s%s</ul>" % (label, value))


def _block(rng):
    pairs = [_pair(rng) for _ in range(rng.randint(0, 10))]
    separator = rng.choice(["", "\n", " ", "\n  "])
    return '<div id="content-inner">%s%s%s</div>' % (separator, separator.join(pairs), separator)


def generated_profile_page(number):
    rng = random.Random(RANDOM_STATE * 1000 + 500 + number)
    roll = rng.random()
    parts = [_block(rng)]
    if roll < 0.06:
        parts = ['<div id="otro">%s</div>' % _pair(rng)]  # no data block
    elif roll < 0.12:
        parts.append(_block(rng))  # a second block: only the first counts
    elif roll < 0.16:
        parts.insert(0, '<section id="content-inner">%s</section>' % _pair(rng))  # not a div
    elif roll < 0.2:
        parts = ['<div id="content-inner">%s' % _pair(rng)]  # never closed
    elif roll < 0.24:
        parts = ['<div id="content-inner"><div id="content-inner">%s</div>%s</div>'
                 % (_pair(rng), _pair(rng))]
    decoy = '<div id="pie">Fuera<span class="%s">no es un dato</span></div>' % VALUE_CLASS
    filler = "<p>Texto de relleno.</p>\n" * rng.randint(0, 3)
    body, content_type = _encode(rng, "<title>Ficha</title>", "".join(parts) + filler + decoy)
    return Page("generated profile page %d" % number, body, content_type)


# The sandbox's pages and hand-made hostile ones.

def _utf8(name, markup, content_type=HTML_TYPE):
    return Page(name, markup.encode("utf-8"), content_type)


def sandbox_result_pages():
    return [
        _utf8("sandbox result page", search_page([("/empresa/1.html", "ACME UNO"),
                                                  ("/empresa/2.html", "ACME DOS")])),
        _utf8("sandbox result page without hits", search_page([])),
        _utf8("sandbox result page without decoys",
              search_page([("/empresa/%d.html" % n, "EMPRESA %d" % n) for n in range(30)], False)),
    ]


def hostile_result_pages():
    pages = {
        "nested anchors": '<a href="/e/1.html" title="Ver perfil A">A <a href="/e/2.html" '
                          'title="Ver perfil B">B</a> resto</a>',
        "anchor inside a button": '<button><a href="/e/1.html" title="Ver perfil A">A</a></button>'
                                  '<a href="/e/2.html" title="Ver perfil B">B</a>',
        "unclosed anchors in a list": '<ul><li><a href="/e/1.html" title="Ver perfil A">A'
                                      '<li><a href="/e/2.html" title="Ver perfil B">B</ul>',
        "anchor across a table": '<table><tr><td><a href="/e/1.html" title="Ver perfil A">A</td>'
                                 '<td>B</a></td></tr></table><a href="/e/2.html" title="Ver perfil C">C</a>',
        "anchor in a form": '<form><a href="/e/1.html" title="Ver perfil A">A</a></form>'
                            '<a href="/e/2.html" title="Ver perfil B">B</a>',
        "anchor text with a comment first": '<a href="/e/1.html" title="Ver perfil A"><!-- x -->A</a>'
                                            '<a href="/e/2.html" title="Ver perfil B">B</a>',
        "entities in titles and text": '<a href="/e/1.html?x=1&amp;y=2" title="Ver&#32;perfil &amp; m&aacute;s">'
                                       'caf&eacute; &amp; t&eacute;</a>'
                                       '<a href="/e/2.html" title="Ver perfil&#x20;B">B&nbsp;B</a>',
        "attributes without quotes or values": '<a href=/e/1.html title=Ver perfil>A</a>'
                                               '<a href=/e/2.html title="Ver perfil B" hidden>B</a>'
                                               '<a href="/e/3.html" title>C</a>',
        "upper-case tags": '<A HREF="/e/1.html" TITLE="Ver perfil A">A</A><A hReF="/e/2.html" '
                           'tItLe="Ver perfil B">B</A>',
        "anchors in a script and a style": '<script>document.write(\'<a href="/e/9.html" '
                                           'title="Ver perfil Z">Z</a>\')</script><style>/* <a href="/e/8.html" '
                                           'title="Ver perfil Y">Y</a> */</style><a href="/e/1.html" '
                                           'title="Ver perfil A">A</a><a href="/e/2.html" title="Ver perfil B">B</a>',
        "anchor in a comment": '<!-- <a href="/e/9.html" title="Ver perfil Z">Z</a> -->'
                               '<a href="/e/1.html" title="Ver perfil A">A</a>'
                               '<a href="/e/2.html" title="Ver perfil B">B</a>',
        "anchor before the html element": '<a href="/e/0.html" title="Ver perfil CERO">CERO</a>'
                                          '<html><body><a href="/e/1.html" title="Ver perfil A">A</a>'
                                          '<a href="/e/2.html" title="Ver perfil B">B</a>',
        "anchor after the end of the page": '<a href="/e/1.html" title="Ver perfil A">A</a></body></html>'
                                            '<a href="/e/2.html" title="Ver perfil B">B</a>',
        "anchor with a line break and tabs": '<a\nhref="/e/1.html"\ttitle="Ver perfil A"\n>\n\tA\n</a>'
                                             '<a href="/e/2.html" title="Ver perfil B">\tB\t</a>',
        "anchor whose text is only blanks": '<a href="/e/1.html" title="Ver perfil A">   <b>A</b></a>'
                                            '<a href="/e/2.html" title="Ver perfil B">\n\n<i>B</i></a>',
        "self-closing anchors": '<a href="/e/1.html" title="Ver perfil A"/>A<a href="/e/2.html" '
                                'title="Ver perfil B">B</a>',
        "anchors in a select": '<select><option><a href="/e/1.html" title="Ver perfil A">A</a></option>'
                               '</select><a href="/e/2.html" title="Ver perfil B">B</a>',
        "an svg link": '<svg><a href="/e/1.html" title="Ver perfil A"><text>A</text></a></svg>'
                       '<a href="/e/2.html" title="Ver perfil B">B</a>',
        "numeric references beyond plain text": '<a href="/e/1.html" title="Ver perfil &#128512;">'
                                                '&#128512; &#65533; &#x2603;</a>'
                                                '<a href="/e/2.html" title="Ver perfil B">B</a>',
    }
    result = [_utf8("hostile result page: " + name,
                    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>%s</body></html>"
                    % markup) for name, markup in pages.items()]
    latin = ('<html><head><meta charset="windows-1252"></head><body><a href="/e/1.html" '
             'title="Ver perfil Ñ">CAFÉ “NUEVO”</a><a href="/e/2.html" title="Ver perfil B">BÁR</a>')
    result += [
        Page("hostile result page: windows-1252 declared", latin.encode("cp1252"), "text/html"),
        Page("hostile result page: windows-1252 undeclared",
             latin.replace(' charset="windows-1252"', "").encode("cp1252"), "text/html"),
        Page("hostile result page: windows-1252 in the header only",
             latin.replace(' charset="windows-1252"', "").encode("cp1252"),
             "text/html; charset=windows-1252"),
        Page("hostile result page: utf-8 with a byte-order mark",
             b"\xef\xbb\xbf" + latin.replace("windows-1252", "utf-8").encode("utf-8"), "text/html"),
        Page("hostile result page: utf-16 with a byte-order mark",
             latin.replace("windows-1252", "utf-16").encode("utf-16"), "text/html"),
        Page("hostile result page: utf-8 declared, latin-1 bytes",
             latin.replace("windows-1252", "utf-8").encode("latin-1", "replace"), "text/html"),
    ]
    return result


def sandbox_profile_pages():
    pairs = [("Razón Social", "ACME IBERICA SL"), ("CIF", "B12345678"),
             ("Domicilio Social", "España CL MAYOR 1, MADRID"), ("Localidad", "Madrid"),
             ("Provincia", "Madrid"), ("Código postal", "28013"), ("Email", "info@acme.es")]
    return [
        _utf8("sandbox profile page", profile_page(pairs)),
        _utf8("sandbox profile page without a block", profile_page(pairs, block=False)),
        _utf8("sandbox profile page with filler",
              profile_page(pairs, filler="<p>relleno</p>\n" * 50)),
        _utf8("sandbox profile page of odd pairs", profile_page([
            ("Actividad", "Bar# Restaurante# Cafetería"), ("Nota# interna", "ver# más"),
            '<p><b>Negrita</b><br/><span class="td-datos-externos">sin etiqueta</span></p>',
            '<p><!-- comentario --><span class="td-datos-externos">tras comentario</span></p>',
            '<p><span class="td-datos-externos">primero</span><span class="td-datos-externos">segundo</span></p>',
            ("CIF", "B1")])),
    ]


def hostile_profile_pages():
    value = '<span class="%s">%%s</span>' % VALUE_CLASS
    blocks = {
        "label with entities": "<p>C&oacute;digo&nbsp;postal%s</p>" % (value % "28013"),
        "label after a comment": "<p>x<!-- c -->CIF%s</p>" % (value % "B1"),
        "comment right before the value": "<p>CIF<!-- c -->%s</p>" % (value % "B1"),
        "value with line breaks": "<p>Domicilio%s</p>" % (value % "CL MAYOR 1<br>MADRID<br/>ESPAÑA"),
        "value with a script and a style": "<p>Email%s</p>" % (
            value % "a@b.es<script>var x = '<b>';</script><style>b{}</style> fin"),
        "value element that is a script": '<p>Guion<script class="%s">var dato = 1;</script></p>'
                                          % VALUE_CLASS,
        "value element that is a template": '<p>Plantilla<template class="%s"><b>t</b> u</template></p>'
                                            % VALUE_CLASS,
        "value inside a template": "<template><p>Oculto%s</p></template>" % (value % "nada"),
        "label in a script": "<p><script>var etiqueta;</script>%s</p>" % (value % "tras guion"),
        "whitespace-only label": "<p>\n   %s</p><p>  %s</p>" % (value % "uno", value % "dos"),
        "whitespace-only label in pre": "<pre>\n   %s</pre>" % (value % "uno"),
        "blank value parts": "<p>CIF%s</p>" % (value % "<b> </b>\n\n<i>\t</i>B1<b>\r\n</b>"),
        "values in pre and textarea": "<p>A%s</p><p>B%s</p>" % (
            value % "<pre>\n \n</pre>x", value % "<textarea>  \n</textarea>y"),
        "nested value elements": "<p>Exterior%s</p>" % (value % ("a<span class='%s'>b</span>c" % VALUE_CLASS)),
        "unclosed value elements": "<p>CIF<span class='%s'>B1<p>Email<span class='%s'>x@y.es"
                                   % (VALUE_CLASS, VALUE_CLASS),
        "value in a table cell": "<table><tr><td>CIF</td><td class='%s'>B1</td></tr>"
                                 "<tr><td>Email</td><td class='%s'>a@b.es</td></tr></table>"
                                 % (VALUE_CLASS, VALUE_CLASS),
        "misnested table": "<table>CIF<td class='%s'>B1</td></table>" % VALUE_CLASS,
        "value as the block's first child": value % "primero" + "<p>CIF%s</p>" % (value % "B1"),
        "label is the tail of a nested element": "<p><b><i>x</i>y</b>CIF%s</p>" % (value % "B1"),
        "label is the last text of a nested element": "<p><b><i>x</i>CIF</b>%s</p>" % (value % "B1"),
        "previous element is empty": "<p><b></b>%s</p>" % (value % "B1"),
        "previous element is a br": "<p>CIF<br>%s</p>" % (value % "B1"),
        "processing instruction before the value": "<p>CIF<?php x ?>%s</p>" % (value % "B1"),
        "ruby in the value": "<p>Nombre%s</p>" % (value % "<ruby>漢<rp>(</rp><rt>kan</rt><rp>)</rp></ruby>"),
        "class in upper case and with other classes": "<p>A<span class='TD-DATOS-EXTERNOS'>1</span>"
                                                      "B<span class='x %s y'>2</span>"
                                                      "C<span class='%s-no'>3</span></p>"
                                                      % (VALUE_CLASS, VALUE_CLASS),
        "class split at a no-break space": "<p>A<span class='%s\xa0x'>1</span></p>" % VALUE_CLASS,
        "paragraph inside a span": "<span>Etiqueta<p>x</p></span>%s" % (value % "v"),
        "label with markup characters": "<p>&lt;b&gt;CIF&lt;/b&gt;%s</p>" % (value % "&lt;i&gt;"),
        "form and select": "<form>CIF%s<select><option>o</option></select>Email%s</form>"
                           % (value % "B1", value % "<option>a@b.es</option>"),
        "value with a noscript": "<p>Web%s</p>" % (value % "<noscript>sin js</noscript>www"),
    }
    pages = [_utf8("hostile profile page: " + name,
                   '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>'
                   '<div id="content-inner">%s</div></body></html>' % block)
             for name, block in blocks.items()]
    pages += [
        _utf8("hostile profile page: two blocks",
              '<div id="content-inner"><p>CIF%s</p></div><div id="content-inner"><p>Email%s</p></div>'
              % (value % "B1", value % "a@b.es")),
        _utf8("hostile profile page: block id with blanks",
              '<div id=" content-inner"><p>CIF%s</p></div>' % (value % "B1")),
        _utf8("hostile profile page: block in the head",
              '<html><head><div id="content-inner"><p>CIF%s</p></div></head></html>' % (value % "B1")),
        _utf8("hostile profile page: nothing but text", "CIF B1"),
        _utf8("hostile profile page: value before the html element",
              '<div id="content-inner">CIF%s</div><html><body>x</body></html>' % (value % "B1")),
    ]
    latin = ('<html><head><meta charset="windows-1252"></head><body><div id="content-inner">'
             '<p>Razón Social%s</p><p>Código postal%s</p></div></body></html>'
             % (value % "CAFÉ “NUEVO” SL", value % "28013"))
    pages += [
        Page("hostile profile page: windows-1252 declared", latin.encode("cp1252"), "text/html"),
        Page("hostile profile page: windows-1252 undeclared",
             latin.replace(' charset="windows-1252"', "").encode("cp1252"), "text/html"),
        Page("hostile profile page: utf-8 with a byte-order mark",
             b"\xef\xbb\xbf" + latin.replace("windows-1252", "utf-8").encode("utf-8"), "text/html"),
        Page("hostile profile page: utf-16 with a byte-order mark",
             latin.replace("windows-1252", "utf-16").encode("utf-16"), "text/html"),
        Page("hostile profile page: utf-8 declared, latin-1 bytes",
             latin.replace("windows-1252", "utf-8").encode("latin-1", "replace"), "text/html"),
        Page("hostile profile page: an unknown charset",
             latin.replace("windows-1252", "x-desconocido").encode("utf-8"), "text/html"),
        Page("hostile profile page: xml declaration",
             ('<?xml version="1.0" encoding="iso-8859-1"?>' + latin.replace(' charset="windows-1252"', ""))
             .encode("latin-1", "replace"), "text/html"),
    ]
    return pages


@dataclass
class MendedPage:
    """A result page the plain reading gets wrong, the term looked up and the
    hits the lookup must offer for it."""
    page: Page
    term: str
    hits: list


def mended_result_pages():
    """Result pages whose encoding only an XML declaration gives: the plain
    reading decodes them as UTF-8 (also when the header names UTF-8 over
    other bytes), garbles every accent and so never finds a name with one;
    the lookup reads them as the declaration says. Compared with what the
    page says, not with the plain reading."""
    markup = ('%s\n<html><head><title>Empresas</title></head><body>'
              '<a href="/e/1.html" title="Ver perfil">TALLERES GARCÍA SL</a>'
              '<a href="/e/2.html" title="Ver perfil">CAFÉ “NUEVO”</a>'
              '<a href="/e/3.html" title="Ver perfil">TALLERES GARCÍA E HIJOS</a></body></html>')
    hits = ["TALLERES GARCÍA SL", "TALLERES GARCÍA E HIJOS"]
    declarations = [
        ('<?xml version="1.0" encoding="cp1252"?>', "cp1252", "text/html"),
        ('<?xml version="1.0" encoding="cp1252"?>', "cp1252", HTML_TYPE),
        ("<?xml version='1.0' encoding='windows-1252'?>", "cp1252", "text/html"),
        ('<?xml version="1.0" encoding="iso-8859-1"?>', "latin-1", HTML_TYPE),
    ]
    return [MendedPage(Page("xml declaration %s, served as %s" % (declaration, content_type),
                            (markup % declaration).encode(encoding, "replace"), content_type),
                       "talleres garcía", hits)
            for declaration, encoding, content_type in declarations]


def result_pages():
    return (sandbox_result_pages() + hostile_result_pages()
            + [generated_result_page(number) for number in range(GENERATED_RESULT_PAGES)])


def profile_pages():
    return (sandbox_profile_pages() + hostile_profile_pages()
            + [generated_profile_page(number) for number in range(GENERATED_PROFILE_PAGES)])
