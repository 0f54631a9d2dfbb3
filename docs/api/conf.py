"""The API reference of the Python package tavolin, from its docstrings:

    PYTHONPATH=build/python python3 -m sphinx -W -b html docs/api build/api-reference

(the package of a build tree, or an installed one; Debian: python3-sphinx).

The docstrings are plain text, as help() shows them: prose, and indented blocks of code after a
blank line. They are turned into reStructuredText here (the code as literal blocks, the prose
with its markup characters escaped), so that no docstring needs to be written for Sphinx."""

import re

import tavolin

project = "tavolin"
version = release = tavolin.__version__
extensions = ["sphinx.ext.autodoc"]
autodoc_member_order = "bysource"
html_theme = "alabaster"
html_theme_options = {"page_width": "1100px", "sidebar_width": "230px"}
html_show_sourcelink = False

# Characters that start inline markup in reStructuredText; a name ending in "_" is a link.
_MARKUP = re.compile(r"([\\*`|])")
_LINK = re.compile(r"(\w)_(?=\W|$)")


def _prose(line):
    return _LINK.sub(r"\1\\_", _MARKUP.sub(r"\\\1", line.strip()))


def _indent(line):
    return len(line) - len(line.lstrip())


def plain_text(app, what, name, obj, options, lines):
    """The docstring's lines as reStructuredText: a block indented deeper than the text before
    it, after a blank line, is code; every other line is prose, its indentation dropped (a list
    item "- ..." keeps its place at the start of a line)."""
    out = []
    base = min((_indent(l) for l in lines if l.strip()), default=0)
    k = 0
    while k < len(lines):
        line = lines[k]
        starts_block = not out or out[-1] == ""
        if line.strip() and _indent(line) > base and starts_block:
            out += ["::", ""]
            while k < len(lines) and (not lines[k].strip() or _indent(lines[k]) > base):
                out.append("    " + lines[k][base:] if lines[k].strip() else "")
                k += 1
            while out and out[-1] == "":
                out.pop()
            out.append("")
            continue
        out.append(_prose(line) if line.strip() else "")
        k += 1
    lines[:] = out


def setup(app):
    app.connect("autodoc-process-docstring", plain_text)
