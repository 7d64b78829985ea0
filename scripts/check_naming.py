#!/usr/bin/env python3
"""Checks the naming rules of CONTRIBUTING.md over the tracked files.

  python3 scripts/check_naming.py     (from anywhere in the work tree)

Prints one line per violation, `path:line: what is wrong`, and exits 1 when
there is any. What it checks:

- a file name is used once in the whole tree (CMakeLists.txt, Android.bp and
  README.md name their folder's build and notes, and may repeat);
- variables of namespace scope (in a named or an anonymous namespace, or
  global) are `g_` + lowerCamelCase, variables of thread storage `t_` +
  lowerCamelCase;
- no name begins `g` or `s` or `t` followed by an upper-case letter, nor `s_`:
  the rules have `g_`, `t_` and `k` for those, and no `s` prefix at all;
- `m_` members belong to the exported classes whose member names their users
  know (cdr::WatchDogCdr, tarn::WatchDogCdrConfig); every other class's members
  are `m` + UpperCamelCase.

Comments, string and character literals and preprocessor lines are left out
before names are read. Constants (`const`, `constexpr`) are left alone (they
take `k`), and so are a function's own static locals, whose names are read
where they are declared, and variables initialised by a call in parentheses,
which a reader without a compiler cannot tell from a function declaration.
"""

import os
import re
import subprocess
import sys
from collections import defaultdict

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h")
# Files that every folder may hold one of.
PER_FOLDER_NAMES = {"CMakeLists.txt", "Android.bp", "README.md"}
# The exported classes whose members keep the `m_` prefix their users know.
M_UNDERSCORE_CLASSES = {"include/WatchDogCdr.h": "WatchDogCdr",
                        "include/WatchDogCdrConfig.h": "WatchDogCdrConfig"}

LOWER_CAMEL = r"[a-z][A-Za-z0-9]*"
WRONG_PREFIX = re.compile(r"\b(?:[gst][A-Z]\w*|s_\w+)")
# A call is no variable: a C library's g_ functions (GLib's) keep their names.
PREFIXED = re.compile(r"\b([gt])_(\w+)\b(?!\s*\()")
M_UNDERSCORE = re.compile(r"\bm_\w+")
IDENTIFIER_AT_END = re.compile(r"([A-Za-z_]\w*)\s*(?:\[[^\]]*\]\s*)*$")


def TrackedFiles():
    out = subprocess.run(["git", "ls-files", "-z"], check=True, capture_output=True).stdout
    return [p for p in out.decode().split("\0") if p and os.path.isfile(p)]


def StripCode(text):
    """Blanks out comments, literals and preprocessor lines, keeping line breaks."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            # A preprocessor line, with its continuations.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        if c == "\n":
            at_line_start = True
            out.append(c)
            i += 1
            continue
        if not c.isspace():
            at_line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
        elif c == "R" and text.startswith('"', i + 1) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            delim_end = text.find("(", i + 2)
            closing = ")" + text[i + 2:delim_end] + '"'
            end = text.find(closing, delim_end)
            end = n if end < 0 else end + len(closing)
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
        elif c in "\"'":
            # A digit separator (1'000) is no literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def BraceKind(statement):
    if re.search(r"\bnamespace\b", statement) or re.search(r"\bextern\s*$", statement):
        return "namespace"
    if re.search(r"\benum\b", statement):
        return "enum"
    if re.search(r"\b(class|struct|union)\b", statement) and "=" not in statement:
        return "class"
    return "block"


def DeclaredName(statement):
    head = statement.split("=", 1)[0]
    match = IDENTIFIER_AT_END.search(head.strip())
    return match.group(1) if match else None


NOT_A_VARIABLE = re.compile(r"\b(constexpr|const|typedef|using|friend|operator|extern|template|"
                            r"class|struct|union|enum|namespace|static_assert|return)\b")


def StorageViolation(statement, at_namespace_scope):
    """The rule a variable declaration of static or thread storage breaks, if any."""
    s = " ".join(statement.split())
    thread = re.match(r"(?:static\s+)?thread_local\b", s)
    if not thread and not at_namespace_scope:
        return None
    if NOT_A_VARIABLE.search(s):
        return None
    head = s.split("=", 1)[0]
    if "(" in head or len(head.split()) < 2 or not re.match(r"[A-Za-z_]", head):
        # A function, a variable initialised by a call, or an expression
        # statement: not read.
        return None
    name = DeclaredName(s)
    if name is None or re.search(r"::\s*%s\b" % re.escape(name), head):
        # A class's static member defined outside the class is a member.
        return None
    if thread:
        return None if re.fullmatch("t_" + LOWER_CAMEL, name) else (
            name, "a variable of thread storage is t_ + lowerCamelCase")
    return None if re.fullmatch("g_" + LOWER_CAMEL, name) else (
        name, "a variable of namespace scope is g_ + lowerCamelCase")


def CheckStorage(path, code, report):
    stack = []  # kinds of the open braces
    statement, start = [], 1
    line = 1
    parens = 0  # braces and semicolons inside parentheses (lambdas, macro arguments) end nothing
    for c in code:
        if c == "\n":
            line += 1
        if c in "()":
            parens = max(0, parens + (1 if c == "(" else -1))
        if c in ";{}" and parens == 0:
            text = "".join(statement)
            at_namespace_scope = all(k == "namespace" for k in stack)
            in_class = bool(stack) and stack[-1] == "class"
            kind = BraceKind(text) if c == "{" else None
            if not in_class and c != "}" and kind not in ("namespace", "enum", "class"):
                violation = StorageViolation(text, at_namespace_scope)
                # A wrong prefix is reported once, by CheckNames.
                if violation and not WRONG_PREFIX.fullmatch(violation[0]):
                    report(path, start, "%s: %s" % violation)
            if c == "{":
                stack.append(kind)
            elif c == "}" and stack:
                stack.pop()
            statement = []
            continue
        if not statement and not c.isspace():
            start = line
        if statement or not c.isspace():
            statement.append(c)


def MUnderscoreMembers(root):
    """The m_ names the exported classes declare, which other files may use."""
    names = set()
    for header, cls in M_UNDERSCORE_CLASSES.items():
        with open(os.path.join(root, header), encoding="utf-8") as f:
            code = StripCode(f.read())
        body = re.search(r"\bclass\s+(?:\w+\s+)*%s\b[^;{]*\{" % cls, code)
        if body is None:
            sys.exit("%s: no class %s, which keeps its m_ members" % (header, cls))
        names.update(M_UNDERSCORE.findall(code[body.end():]))
    return names


def CheckNames(path, code, allowed_m, report):
    seen = set()
    for number, text in enumerate(code.split("\n"), 1):
        for name in WRONG_PREFIX.findall(text):
            if name not in seen:
                seen.add(name)
                report(path, number, "%s: no g, s or t prefix without its underscore, and no s_ "
                       "(g_ + lowerCamelCase for static storage, t_ for thread storage, "
                       "m + UpperCamelCase for members)" % name)
        for prefix, rest in PREFIXED.findall(text):
            name = prefix + "_" + rest
            if name not in seen and not re.fullmatch(LOWER_CAMEL, rest):
                seen.add(name)
                report(path, number, "%s: %s_ is followed by lowerCamelCase" % (name, prefix))
        for name in M_UNDERSCORE.findall(text):
            if name not in seen and name not in allowed_m:
                seen.add(name)
                report(path, number, "%s: only the members of %s begin with m_; others are "
                       "m + UpperCamelCase" % (name, " and ".join(sorted(M_UNDERSCORE_CLASSES.values()))))


def main():
    root = subprocess.run(["git", "rev-parse", "--show-toplevel"], check=True,
                          capture_output=True, text=True).stdout.strip()
    os.chdir(root)
    violations = []

    def report(path, line, what):
        violations.append("%s:%d: %s" % (path, line, what))

    files = TrackedFiles()
    by_name = defaultdict(list)
    for path in files:
        by_name[os.path.basename(path)].append(path)
    for name, paths in sorted(by_name.items()):
        if len(paths) > 1 and name not in PER_FOLDER_NAMES:
            for path in paths:
                report(path, 1, "the file name %s is used %d times: %s" %
                       (name, len(paths), " ".join(sorted(paths))))

    allowed_m = MUnderscoreMembers(root)
    for path in files:
        if not path.endswith(SOURCE_SUFFIXES):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            code = StripCode(f.read())
        CheckNames(path, code, allowed_m, report)
        CheckStorage(path, code, report)

    for line in violations:
        print(line)
    if violations:
        print("%d naming violation(s); the rules are in CONTRIBUTING.md" % len(violations),
              file=sys.stderr)
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main())
