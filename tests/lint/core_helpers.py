#!/usr/bin/env python3
"""Fails when a service module keeps its own copy of a text or number helper that core/ owns.

Copies of one rule drift apart: a module that folds case, trims or reads numbers its own way
ends up refusing or accepting what the rest of the service does not (four number readers with
four rules, a code unique in one letter case and not another). Modules under
service/src/modules/ call core's helpers instead; this names the file, the line and the helper.
"""
import pathlib
import re
import sys

# Function names a module may not define (nor bind a lambda to), with the helper to use.
COPIES = {
    "lower": "lower (core/request.h)",
    "lowered": "lower (core/request.h)",
    "lowerCase": "lower (core/request.h)",
    "lowerWord": "lower (core/request.h)",
    "toLower": "lower (core/request.h)",
    "upper": "upper (core/request.h)",
    "uppered": "upper (core/request.h)",
    "upperCase": "upper (core/request.h)",
    "toUpper": "upper (core/request.h)",
    "folded": "folded (core/request.h)",
    "trim": "trim (core/request.h)",
    "trimmed": "trim (core/request.h)",
    "trimText": "trim (core/request.h)",
    "trimCopy": "trim (core/request.h)",
    "stripped": "trim (core/request.h)",
    "textOf": "textOf, text or fieldText (core/request.h, core/core.h)",
    "trimmedText": "trimmedText (core/request.h)",
}
NAMES = "|".join(sorted(COPIES, key=len, reverse=True))
RETURNS = r"(?:std::string(?:_view)?|std::optional<std::string>|auto|const\s+std::string\s*&)"
DEFINITION = re.compile(
    r"^\s*(?:(?:static|inline|constexpr|\[\[nodiscard\]\])\s+)*" + RETURNS + r"\s+(" + NAMES + r")\s*\("
)
LAMBDA = re.compile(r"^\s*(?:static\s+)?(?:const\s+)?auto\s+(" + NAMES + r")\s*=\s*\[")

WHOLE = "wholeFromText (core/numbers.h) or queryWhole (core/request.h)"
AMOUNT = "amountFromText (core/numbers.h) or readAmount"
READERS = {
    "stoi": WHOLE,
    "stol": WHOLE,
    "stoll": WHOLE,
    "stoul": WHOLE,
    "stoull": WHOLE,
    "strtol": WHOLE,
    "strtoll": WHOLE,
    "strtoul": WHOLE,
    "strtoull": WHOLE,
    "atoi": WHOLE,
    "atol": WHOLE,
    "atoll": WHOLE,
    "stof": AMOUNT,
    "stod": AMOUNT,
    "stold": AMOUNT,
    "strtof": AMOUNT,
    "strtod": AMOUNT,
    "strtold": AMOUNT,
    "atof": AMOUNT,
}
CALL = re.compile(
    r"(?<![\w.>:])(?:std::|::)?(" + "|".join(sorted(READERS, key=len, reverse=True)) + r")\s*\("
)

STRING = re.compile(r'"(?:[^"\\]|\\.)*"')


def code_of(line, in_block):
    """The line without string literals and comments; whether a block comment stays open."""
    line = STRING.sub('""', line)
    out = ""
    i = 0
    while i < len(line):
        if in_block:
            end = line.find("*/", i)
            if end < 0:
                return out, True
            in_block = False
            i = end + 2
            continue
        if line.startswith("//", i):
            break
        if line.startswith("/*", i):
            in_block = True
            i += 2
            continue
        out += line[i]
        i += 1
    return out, in_block


def check(root):
    root = pathlib.Path(root)
    found = []
    modules = root.joinpath("service", "src", "modules")
    for path in sorted(modules.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        rel = path.relative_to(root).as_posix()
        in_block = False
        for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            line, in_block = code_of(raw, in_block)
            copy = DEFINITION.match(line) or LAMBDA.match(line)
            if copy:
                name = copy.group(1)
                found.append(f"{rel}:{number}: defines its own {name}(); use core's {COPIES[name]}")
            for call in CALL.finditer(line):
                name = call.group(1)
                found.append(f"{rel}:{number}: reads a number with {name}(); use {READERS[name]}")
    return found


# ---- Reads of the store and counts of a query ----
# The store gives one page (10,000 documents) a call and refuses a call asking more: a read
# that must see every document goes through listAll or listWhere, one bounded on purpose through
# listFirst. Counts in a query (limit, offset, page) are read by core's queryCount alone.
STORE_PAGE = 10000
BIG_LIMIT = re.compile(r"\.limit\s*=\s*(\d[\d']*)\s*;")
COUNT_COPY = re.compile(
    r"^\s*(?:(?:static|inline)\s+)*[\w:<>]+\s+(requirePaging|requireCounts|parseCount|pageCount|"
    r"readCount|countOf[A-Z]\w*)\s*\("
)
PAGING_WORDS = re.compile(r'\{\s*""\s*,\s*""\s*(?:,\s*""\s*)*\}')
LENIENT_COUNT = re.compile(r'queryWhole\s*\(\s*\w+\s*,\s*"(limit|offset|page|pageSize)"')


def check_reads(root):
    root = pathlib.Path(root)
    found = []
    modules = root.joinpath("service", "src", "modules")
    for path in sorted(modules.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        rel = path.relative_to(root).as_posix()
        in_block = False
        for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            # Texts are kept here: the paging words and the query names are texts.
            bare = raw.split("//", 1)[0]
            line, in_block = code_of(raw, in_block)
            big = BIG_LIMIT.search(line)
            if big and int(big.group(1).replace("'", "")) > STORE_PAGE:
                found.append(
                    f"{rel}:{number}: asks the store for {big.group(1)} documents at once, more "
                    "than a page; read it whole with listAll (core/request.h)"
                )
            copy = COUNT_COPY.match(line)
            if copy:
                found.append(
                    f"{rel}:{number}: defines its own {copy.group(1)}(); use core's queryCount or "
                    "requirePaging (core/request.h)"
                )
            if PAGING_WORDS.search(line) and re.search(
                r'\{\s*"(?:limit|offset|page|pageSize)"\s*,\s*"(?:limit|offset|page|pageSize)"', bare
            ):
                found.append(
                    f"{rel}:{number}: checks the paging words itself; use core's requirePaging "
                    "(core/request.h)"
                )
            if LENIENT_COUNT.search(bare):
                found.append(
                    f"{rel}:{number}: reads a count with queryWhole; use core's queryCount "
                    "(core/request.h)"
                )
    return found


def self_test_reads():
    import tempfile

    with tempfile.TemporaryDirectory() as root:
        area = pathlib.Path(root, "service", "src", "modules", "area")
        area.mkdir(parents=True)
        area.joinpath("b.cpp").write_text(
            "    q.limit = 100000;\n"  # 1: past a page
            "    all.limit = 1'000'000;\n"  # 2: past a page
            "void requirePaging(const Request& req) {\n"  # 3: a copy
            '    for (const char* key : {"limit", "offset", "page"})\n'  # 4: a copy's loop
            '    const auto n = queryWhole(req, "limit");\n'  # 5: lenient
            "    q.limit = 10000; // one page is fine\n"
            "    q.limit = 50;\n"
            "    // q.limit = 100000; in a comment\n"
            '    const auto l = queryCount(req, "limit");\n'
            '    const auto d = queryWhole(req, "days");\n'
            "    requirePaging(req);\n",
            encoding="utf-8",
        )
        places = [line.split(": ")[0] for line in check_reads(root)]
        expected = [f"service/src/modules/area/b.cpp:{n}" for n in (1, 2, 3, 4, 5)]
        if places != expected:
            print(f"self-test (reads): found {places}, expected {expected}")
            return 1
    return 0


def main(root):
    found = check(root) + check_reads(root)
    for place in found:
        print(place)
    return 1 if found else 0


def self_test():
    # A small tree with one of each fault and one of each thing that passes.
    import tempfile

    with tempfile.TemporaryDirectory() as root:
        area = pathlib.Path(root, "service", "src", "modules", "area")
        area.mkdir(parents=True)
        area.joinpath("a.cpp").write_text(
            "std::string lower(std::string s) {\n"  # 1: a copy
            "    const auto trimmed = [](std::string t) { return t; };\n"  # 2: a lambda copy
            "    long long n = std::stoll(text);\n"  # 3
            "    double d = strtod(p, nullptr);\n"  # 4
            "    const std::string l = lower(name); // std::stoi(x) in a comment\n"
            '    log("atoi(x) in a text");\n'
            "    /* strtoull(x) in a block\n"
            "       std::stod(y) */ int k = wholeFromText(t).value_or(0);\n"
            "    return s.lower_bound(k), std::string_view textOfAll(v);\n"
            "}\n"
            "static std::string_view textOf(const Json* v);\n",  # 11: a declared copy
            encoding="utf-8",
        )
        elsewhere = pathlib.Path(root, "service", "src", "core")
        elsewhere.mkdir(parents=True)
        elsewhere.joinpath("request.cpp").write_text(
            "std::string lower(std::string_view t) { return std::stoll(t); }\n", encoding="utf-8"
        )
        places = [line.split(": ")[0] for line in check(root)]
        expected = [
            "service/src/modules/area/a.cpp:1",
            "service/src/modules/area/a.cpp:2",
            "service/src/modules/area/a.cpp:3",
            "service/src/modules/area/a.cpp:4",
            "service/src/modules/area/a.cpp:11",
        ]
        if places != expected:
            print(f"self-test: found {places}, expected {expected}")
            return 1
    return 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--self-test"]:
        sys.exit(self_test() or self_test_reads())
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
