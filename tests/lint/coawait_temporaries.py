#!/usr/bin/env python3
"""Keeps the one way to await (docs/screen-kit.md, "Waiting").

The compiler's rules, everywhere in app/: no lambda, no braced initialiser and no conditional
inside a co_await expression. GCC 12 destroys a lambda temporary while the coroutine is still
suspended on it (a crash later), refuses a braced initialiser there, and mishandles the
temporaries of a conditional; bind such a part to a named variable first.

The forms, in app/screens and app/kit: a call that breaks no rule is awaited directly, not bound
on the line before; a failure that is dropped goes through quietly(), not a named no-op error
handler; a dialog with nothing to do on OK is confirmed(), not a no-op action; and a screen's
coroutine is a named function, not a lambda invoked where it is written. The files that still
hold such lambdas are listed in coawait_allow.txt with how many, which may only go down.
"""
import pathlib
import re
import sys

LAMBDA = re.compile(r"(?<![\w\)\]])\[[^\[\]]*\]\s*(\(|\{|mutable)")
BIND = re.compile(
    r"(?m)^[ \t]*(?:const\s+)?(?:auto|QCoro::Task<[^;=\n]*?>)\s+(?P<name>\w+)\s*=\s*"
)
NO_OP_ERROR = re.compile(r"\[\]\s*\(\s*(?:const\s+)?QString\s*&?\s*\w*\s*\)\s*\{\s*\}")
NO_OP_ACTION = re.compile(r"\[\]\s*\(\s*\)\s*->\s*QCoro::Task<\s*>\s*\{\s*co_return\s*;\s*\}")
CORO_LAMBDA = re.compile(
    r"(?<![\w\)\]])\[[^\[\]]*\]\s*\((?:[^()]|\([^()]*\))*\)\s*(?:mutable\s*)?->\s*QCoro::Task<[^{;]*>\s*\{"
)
FORM_ROOTS = ("app/screens/", "app/kit/")
HELPERS = "app/kit/await.cpp"
ALLOW_FILE = pathlib.Path(__file__).with_name("coawait_allow.txt")


def strip(text):
    # Blank comments, string and character literals, keeping line breaks so line numbers hold.
    def blank(m):
        return re.sub(r"[^\n]", " ", m.group(0))

    return re.sub(
        r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])'", blank, text, flags=re.S
    )


def operand_end(text, start):
    """Where the expression after co_await ends: its statement, argument or condition."""
    depth = 0
    for i in range(start, len(text)):
        c = text[i]
        if c == "{" and depth == 0:
            # A braced initialiser follows a name or a template's '>'; else a block begins.
            if not re.search(r"[\w>]$", text[start:i]):
                return i
            depth += 1
        elif c in "({[":
            depth += 1
        elif c in ")}]":
            depth -= 1
            if depth < 0:
                return i
        elif c in ";," and depth == 0:
            return i
    return len(text)


def block_end(text, start):
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth < 0:
                return i
    return len(text)


def statement_end(text, start):
    depth = 0
    for i in range(start, len(text)):
        c = text[i]
        if c in "({[":
            depth += 1
        elif c in ")}]":
            depth -= 1
            if depth < 0:
                return None
        elif c == ";" and depth == 0:
            return i
    return None


def postfix(expr):
    # Names, ::, ., -> and bracketed groups only: awaiting it directly reads the same.
    depth = 0
    top = []
    for c in expr:
        if c in "([":
            if depth == 0:
                top.append("#")
            depth += 1
        elif c in ")]":
            depth -= 1
        elif depth == 0:
            top.append(c)
    flat = re.sub(r"\s+", "", "".join(top)).replace("->", ".")
    return re.fullmatch(r"[\w:.#*]+", flat) is not None


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def rules(text):
    """The compiler's rules: (line, what) for each break."""
    found = []
    for m in re.finditer(r"\bco_await\b", text):
        part = text[m.end() : operand_end(text, m.end())]
        if LAMBDA.search(part):
            found.append((line_of(text, m.start()), "lambda inside a co_await expression"))
        elif "{" in part:
            found.append((line_of(text, m.start()), "braced initialiser inside a co_await expression"))
        if "?" in part:
            found.append((line_of(text, m.start()), "conditional inside a co_await expression"))
    return found


def bound_then_awaited(text):
    found = []
    for m in BIND.finditer(text):
        end = statement_end(text, m.end())
        if end is None:
            continue
        expr = text[m.end() : end]
        if LAMBDA.search(expr) or "{" in expr or "?" in expr or not postfix(expr):
            continue
        name = m.group("name")
        nl = text.find("\n", end)
        if nl < 0 or text[end + 1 : nl].strip():
            continue
        close = text.find("\n", nl + 1)
        close = len(text) if close < 0 else close
        if not re.search(r"co_await\s+(?:std::move\(\s*" + name + r"\s*\)|" + name + r"\b)",
                         text[nl + 1 : close]):
            continue
        rest = text[close : block_end(text, close)]
        if re.search(r"\b" + name + r"\b", rest):
            continue
        found.append((line_of(text, m.start()), f"'{name}' bound only to be awaited; await the call directly"))
    return found


def invoked_coroutine_lambdas(text):
    count = 0
    for m in CORO_LAMBDA.finditer(text):
        close = m.end() - 1 + (block_end(text, m.end()) - m.end()) + 1
        if text[close + 1 : close + 40].lstrip().startswith("("):
            count += 1
    return count


def allowed_counts(allow_file):
    counts = {}
    if allow_file is None or not allow_file.exists():
        return counts
    for raw in allow_file.read_text(encoding="utf-8").splitlines():
        if not raw.strip() or raw.lstrip().startswith("#"):
            continue
        path, _, n = raw.partition(" | ")
        counts[path.strip()] = int(n)
    return counts


def main(root, allow_file=ALLOW_FILE):
    root = pathlib.Path(root)
    allowed = allowed_counts(allow_file)
    found = []
    notes = []
    for path in sorted(root.joinpath("app").rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        rel = path.relative_to(root).as_posix()
        text = strip(path.read_text(encoding="utf-8"))
        places = rules(text)
        if rel.startswith(FORM_ROOTS):
            places += bound_then_awaited(text)
        if rel.startswith(FORM_ROOTS) and rel != HELPERS:
            for m in NO_OP_ERROR.finditer(text):
                places.append((line_of(text, m.start()), "no-op error handler; use quietly()"))
            for m in NO_OP_ACTION.finditer(text):
                places.append((line_of(text, m.start()), "no-op OK action; use confirmed()"))
            n = invoked_coroutine_lambdas(text)
            if n > allowed.get(rel, 0):
                places.append((0, f"{n} coroutine lambdas invoked where written (allowed "
                                  f"{allowed.get(rel, 0)}); make them named functions"))
            elif n < allowed.get(rel, 0):
                notes.append(f"{ALLOW_FILE.name}: {rel} now holds {n}; lower its count")
        for number, what in sorted(places):
            found.append(f"{rel}:{number}: {what}")
    for place in found:
        print(place)
    # A count above what a file holds only warns: another branch of work may still need it.
    for note in notes:
        print(note)
    return 1 if found else 0


def self_test():
    # A small tree with one of each fault and the forms that pass.
    import contextlib
    import io
    import tempfile

    with tempfile.TemporaryDirectory() as root:
        screens = pathlib.Path(root, "app", "screens", "x")
        screens.mkdir(parents=True)
        screens.joinpath("a.cpp").write_text(
            "QCoro::Task<> A::f() {\n"
            "    co_await run([this]() -> QCoro::Task<> { co_return; }, \"Saved\");\n"  # 2 lambda
            "    co_await call(\"POST\", p, Json{{\"a\", 1}});\n"  # 3 braced
            "    co_await call(ok ? a : b, p);\n"  # 4 conditional
            "    auto pending = call(\"GET\", path);\n"  # 5 bound for nothing
            "    const Json r = co_await std::move(pending);\n"
            "    auto ignore = [](QString) {};\n"  # 7 no-op handler
            "    Action none = []() -> QCoro::Task<> { co_return; };\n"  # 8 no-op action
            "    [](QPointer<A> s) -> QCoro::Task<> { co_await s->g(); }(self);\n"  # count
            "}\n"
            "QCoro::Task<> A::g() {\n"
            "    auto p1 = call(\"GET\", a);\n"  # two loads side by side: pass
            "    auto p2 = call(\"GET\", b);\n"
            "    co_await std::move(p1);\n"
            "    co_await std::move(p2);\n"
            "    auto picking = Pickers::date(this, ok ? d : today);\n"  # a rule needs it: pass
            "    const auto day = co_await std::move(picking);\n"
            "    Action save = [this]() -> QCoro::Task<> { co_await call(\"POST\", \"/a?b\"); };\n"
            "    if (!co_await run(std::move(save), QStringLiteral(\"a ? b\")) || !self) {\n"
            "        co_return;\n"
            "    }\n"
            "    const bool ok = co_await quietly(this, std::move(save));\n"
            "    co_await call(\"GET\", QString(QLatin1Char('?')));\n"
            "}\n",
            encoding="utf-8",
        )
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            rc = main(root, None)
        places = [line.split(": ")[0] for line in out.getvalue().splitlines()]
        expected = [
            "app/screens/x/a.cpp:0",
            "app/screens/x/a.cpp:2",
            "app/screens/x/a.cpp:3",
            "app/screens/x/a.cpp:4",
            "app/screens/x/a.cpp:5",
            "app/screens/x/a.cpp:7",
            "app/screens/x/a.cpp:8",
        ]
        if rc != 1 or places != expected:
            print(f"self-test: rc {rc}, found {places}, expected {expected}")
            print(out.getvalue())
            return 1
    return 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--self-test"]:
        sys.exit(self_test())
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
