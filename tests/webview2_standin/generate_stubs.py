#!/usr/bin/env python3
"""Writes stub classes for interfaces of the WebView2 SDK's header: every method
of the interface and of its bases (IUnknown aside) answers E_NOTIMPL, so that
the stand-in runtime overrides only what it models.

usage: generate_stubs.py WebView2.h OUT.hpp Interface [Interface ...]
"""

import re
import sys

DECLARATION = re.compile(
    r"^    (\w+) : public (\w+)\n    \{\n    public:\n(.*?)^    \};", re.M | re.S)
METHOD = re.compile(
    r"virtual\s+(?:/\*.*?\*/\s*)?HRESULT\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0;", re.S)
COMMENT = re.compile(r"/\*.*?\*/", re.S)


def parameter_types(text):
    text = COMMENT.sub(" ", text).strip()
    if not text or text == "void":
        return ""
    types = []
    for parameter in text.split(","):
        words = parameter.split()
        # The last word is the name, possibly glued to its pointer stars.
        name = words[-1].lstrip("*")
        stars = words[-1][: len(words[-1]) - len(name)]
        types.append(" ".join(words[:-1]) + (" " + stars if stars else ""))
    return ", ".join(types)


def main():
    header, out, *wanted = sys.argv[1:]
    source = open(header, encoding="utf-8", errors="replace").read()
    interfaces = {}
    for match in DECLARATION.finditer(source):
        name, base, body = match.groups()
        methods = [(m.group(1), parameter_types(m.group(2))) for m in METHOD.finditer(body)]
        interfaces[name] = (base, methods)

    lines = ["// Generated from WebView2.h by generate_stubs.py: do not edit.",
             "#pragma once", "", "#include <WebView2.h>", ""]
    for name in wanted:
        if name not in interfaces:
            sys.exit(f"{name} is not declared in {header}")
        chain = []
        current = name
        while current in interfaces:
            chain.append(current)
            current = interfaces[current][0]
        lines.append(f"struct Stub{name} : public {name} {{")
        iids = ", ".join(f"&IID_{interface}" for interface in chain)
        # Every interface of the chain is answered by the same object.
        lines.append(f"    static inline const IID* const chain[] = {{{iids}}};")
        seen = set()
        for interface in reversed(chain):
            for method, types in interfaces[interface][1]:
                if method in seen:
                    continue
                seen.add(method)
                # Registration is always accepted, as the runtime does: an
                # event the stand-in never raises simply never fires.
                if method.startswith("add_") and types.endswith("EventRegistrationToken *"):
                    lines.append(f"    HRESULT STDMETHODCALLTYPE {method}({types} token) override "
                                 "{ if (token) token->value = 0; return S_OK; }")
                    continue
                if method.startswith("remove_") and types == "EventRegistrationToken":
                    lines.append(f"    HRESULT STDMETHODCALLTYPE {method}({types}) override "
                                 "{ return S_OK; }")
                    continue
                lines.append(f"    HRESULT STDMETHODCALLTYPE {method}({types}) override "
                             "{ return E_NOTIMPL; }")
        lines.append("};")
        lines.append("")
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
