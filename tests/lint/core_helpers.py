#!/usr/bin/env python3
"""Fails when a service module or the application keeps its own copy of a shared helper.

Copies of one rule drift apart: a module that folds case, trims or reads numbers its own way
ends up refusing or accepting what the rest of the service does not (four number readers with
four rules, a code unique in one letter case and not another). Modules under
service/src/modules/ and service/src/access/ call core's helpers instead (a whole text folded
with std::transform or a loop is core's lower or upper), and the application's screens call the
kit's (jsonText, valueText, js, trimmedText, codeLabel). This names the file, the line and the
helper.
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

# A whole text folded one character at a time, where core's lower or upper serves.
FOLD = re.compile(
    r"std::transform\(\s*(\w+)\.begin\(\),\s*\1\.end\(\),\s*\1\.begin\(\),\s*"
    r"(?:::|std::)?(?:\[\]\(unsigned char \w+\)\s*\{[^}]*)?(tolower|toupper)"
)
FOLD_LOOP = re.compile(r"^\s*for \((?:auto|char)& (\w+) : \w+\)\s*$")
FOLD_BODY = r"^\s*{0} = static_cast<char>\(std::(tolower|toupper)\(static_cast<unsigned char>\({0}\)\)\);"

# The application's helpers have their home in the kit (app/kit/) and the client (app/api/).
APP_COPIES = {
    "textOf": "valueText or jsonText (kit/web_kit.h, api/json_text.h)",
    "jsonText": "jsonText (api/json_text.h)",
    "valueText": "valueText (kit/web_kit.h)",
    "lowerText": "js(record, key).toLower() (kit/web_kit.h)",
    "lowerWords": "codeLabel (kit/web_kit.h)",
    "trimmed": "trimmedText (kit/common.h)",
    "trimmedText": "trimmedText (kit/common.h)",
}
APP_NAMES = "|".join(sorted(APP_COPIES, key=len, reverse=True))
APP_DEFINITION = re.compile(
    r"^\s*(?:(?:static|inline)\s+)*(?:QString|auto)\s+(" + APP_NAMES + r")\s*\("
)


def code_of(line, in_block, words=False):
    """The line without string literals (or with only their word characters, when words) and
    comments; whether a block comment stays open."""
    line = STRING.sub((lambda m: '"' + re.sub(r"\W", "", m.group(0)) + '"') if words else '""', line)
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


# ---- Days of stored instants ----
# Stored instants are UTC ("2026-01-31T21:30:00.000Z"): their first ten characters name UTC's
# day, not the clinic's. A module takes the day of an instant with localDayOf or localDate
# (core/request.h); plain dates (a birth date, an expiry date) may still be cut to ten.
SLICE = re.compile(r"(?:\b(\w+))?\.substr\(\s*0\s*,\s*(?:10\s*\)|std::min)")
INSTANT = re.compile(r'isoFromEpochMs\(|nowIso\(|"\w*(?:At|_at)"')
ASSIGNED = re.compile(r"\b(\w+)\s*=[^=;]*?(?:" + INSTANT.pattern + ")")
# How far back a name assigned an instant is remembered.
NEAR = 12


def instant_slices(rel, lines):
    """Places in a file's code lines (comments and texts already removed) that slice an instant."""
    found = []
    recent = {}  # name -> line it was last given an instant
    for number, line in enumerate(lines, 1):
        for slice_ in SLICE.finditer(line):
            name = slice_.group(1)
            near = name in recent and number - recent[name] <= NEAR
            if INSTANT.search(line) or near:
                found.append(
                    f"{rel}:{number}: takes the first ten characters of an instant (its UTC day); "
                    "use localDayOf or localDate (core/request.h)"
                )
                break
        for given in ASSIGNED.finditer(line):
            recent[given.group(1)] = number
    return found


def sources(folder):
    return sorted(p for p in folder.rglob("*") if p.suffix in (".cpp", ".h"))


def code_lines(path, words=False):
    in_block = False
    for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line, in_block = code_of(raw, in_block, words=words)
        yield number, line


def check(root):
    root = pathlib.Path(root)
    found = []
    service = root.joinpath("service", "src")
    for path in sources(service.joinpath("modules")) + sources(service.joinpath("access")):
        rel = path.relative_to(root).as_posix()
        lines = list(code_lines(path))
        keyed = [line for _, line in code_lines(path, words=True)]
        for i, (number, line) in enumerate(lines):
            copy = DEFINITION.match(line) or LAMBDA.match(line)
            if copy:
                name = copy.group(1)
                found.append(f"{rel}:{number}: defines its own {name}(); use core's {COPIES[name]}")
            for call in CALL.finditer(line):
                name = call.group(1)
                found.append(f"{rel}:{number}: reads a number with {name}(); use {READERS[name]}")
            # A transform's function may stand on the next line.
            joined = line + (" " + lines[i + 1][1] if i + 1 < len(lines) else "")
            fold = FOLD.search(joined) if "std::transform(" in line else None
            loop = FOLD_LOOP.match(line)
            if loop and i + 1 < len(lines):
                body = re.match(FOLD_BODY.format(re.escape(loop.group(1))), lines[i + 1][1])
                fold = fold or body
            if fold:
                kind = "lower" if fold.group(fold.lastindex) == "tolower" else "upper"
                found.append(f"{rel}:{number}: folds a whole text itself; use core's {kind}()")
        if "/modules/" in rel:
            found.extend(instant_slices(rel, keyed))
    app = root.joinpath("app")
    homes = (app.joinpath("kit"), app.joinpath("api"))
    for path in sources(app):
        if any(home in path.parents for home in homes):
            continue
        rel = path.relative_to(root).as_posix()
        for number, line in code_lines(path):
            copy = APP_DEFINITION.match(line)
            if copy:
                name = copy.group(1)
                found.append(f"{rel}:{number}: defines its own {name}(); use {APP_COPIES[name]}")
    return found


# ---- Reads of the store and counts of a query ----
# A ListQuery without a limit reads every match (the store pages it), so a read is whole
# unless it names its page; a page is one page (10,000 documents) at most, and a call asking
# more is refused. A fixed number on a ListQuery is a lookup, which is listFirst's, or a named
# page (a route's page with its total); a module never pages the store by hand. Counts in a
# query (limit, offset, page) are read by core's queryCount alone.
STORE_PAGE = 10000
BIG_LIMIT = re.compile(r"\.limit\s*=\s*(\d[\d']*)\s*;")
LIST_QUERY = re.compile(r"\bListQuery\s*&?\s+(\w+)\b")
FIXED_LIMIT = re.compile(r"\b(\w+)\.limit\s*=\s*(\d[\d']*)\s*;")
PAGE_AS_WHOLE = re.compile(r"\b(\w+)\.limit\s*=\s*(?:svc::)?ListQuery::kPage\s*;")
HAND_PAGING = re.compile(r"\b(\w+)\.offset\s*\+=")
DEFAULT_PAGE = re.compile(r"\blimit\s*(?:=|\{\s*[^}\s])")


def list_query_default(root):
    # The store's own rule: a ListQuery names no page unless its caller does.
    header = pathlib.Path(root, "service", "src", "core", "records.h")
    if not header.exists():
        return []
    found, inside = [], False
    for number, raw in enumerate(header.read_text(encoding="utf-8").splitlines(), 1):
        line = raw.split("//", 1)[0]
        if re.match(r"\s*struct\s+ListQuery\b", line):
            inside = True
        elif inside and re.match(r"\s*};", line):
            inside = False
        elif inside and DEFAULT_PAGE.search(line):
            found.append(
                f"service/src/core/records.h:{number}: a ListQuery's limit has a default; left "
                "unset, a read is whole"
            )
    return found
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
        text = path.read_text(encoding="utf-8")
        queries = set(LIST_QUERY.findall(text))
        in_block = False
        for number, raw in enumerate(text.splitlines(), 1):
            # Texts are kept here: the paging words and the query names are texts.
            bare = raw.split("//", 1)[0]
            line, in_block = code_of(raw, in_block)
            big = BIG_LIMIT.search(line)
            fixed = FIXED_LIMIT.search(line)
            if big and int(big.group(1).replace("'", "")) > STORE_PAGE:
                found.append(
                    f"{rel}:{number}: asks the store for {big.group(1)} documents at once, more "
                    "than a page; leave the limit unset to read it whole"
                )
            elif fixed and fixed.group(1) in queries and fixed.group(2) != "0":
                found.append(
                    f"{rel}:{number}: a list cut at {fixed.group(2)}; leave the limit unset to "
                    "read it whole, take a lookup with listFirst (core/request.h), or name the "
                    "page a route answers with its total"
                )
            whole = PAGE_AS_WHOLE.search(line)
            if whole and whole.group(1) in queries:
                found.append(
                    f"{rel}:{number}: reads one page as though it were the list; leave the limit "
                    "unset to read it whole"
                )
            by_hand = HAND_PAGING.search(line)
            if by_hand and by_hand.group(1) in queries:
                found.append(
                    f"{rel}:{number}: pages the store by hand; a ListQuery without a limit reads "
                    "every page"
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
    return found + list_query_default(root)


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
            "    ListQuery q, all;\n"
            "    q.limit = 2000;\n"  # 7: a list cut at a fixed number
            "    q.limit = 1;\n"  # 8: a lookup, listFirst's
            "    q.limit = ListQuery::kPage;\n"  # 9: a page read as the list
            "    for (q.offset = 0;; q.offset += 10000) {\n"  # 10: paging by hand
            "    std::vector<Json> f(ListQuery& lq) { lq.limit = 5; }\n"  # 11: a parameter's
            "    q.limit = 0; // the count alone\n"
            "    q.limit = kSearchPage;\n"
            "    q.limit = std::min(*limit, ListQuery::kPage);\n"
            "    CentralQuery cq;\n"
            "    cq.limit = 500; cq.offset += 2;\n"
            "    // q.limit = 100000; in a comment\n"
            '    const auto l = queryCount(req, "limit");\n'
            '    const auto d = queryWhole(req, "days");\n'
            "    requirePaging(req);\n",
            encoding="utf-8",
        )
        core = pathlib.Path(root, "service", "src", "core")
        core.mkdir(parents=True)
        core.joinpath("records.h").write_text(
            "struct Other {\n    std::size_t limit = 10;\n};\n"
            "struct ListQuery {\n"
            "    std::optional<std::size_t> limit{};\n"
            "    std::size_t limit = kPage;\n"  # 6: a default page
            "};\n",
            encoding="utf-8",
        )
        places = [line.split(": ")[0] for line in check_reads(root)]
        expected = [f"service/src/modules/area/b.cpp:{n}" for n in (1, 2, 3, 4, 5, 7, 8, 9, 10, 11)]
        expected.append("service/src/core/records.h:6")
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
        area.joinpath("b.cpp").write_text(
            "    std::transform(s.begin(), s.end(), s.begin(), ::tolower);\n"  # 1
            "    std::transform(t.begin(), t.end(), t.begin(),\n"  # 2: a lambda on two lines
            "                   [](unsigned char c) { return char(std::toupper(c)); });\n"
            "    for (auto& ch : mode)\n"  # 4: a loop
            "        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));\n"
            "    for (char& c : key) {\n"  # a loop that does more
            "        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));\n"
            "    }\n"
            "    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));\n",
            encoding="utf-8",
        )
        access = pathlib.Path(root, "service", "src", "access")
        access.mkdir(parents=True)
        access.joinpath("step.cpp").write_text("std::string lower(std::string t) {\n", encoding="utf-8")
        screens = pathlib.Path(root, "app", "screens", "area")
        screens.mkdir(parents=True)
        screens.joinpath("s.cpp").write_text(
            "QString textOf(const Json& v) {\n"  # 1
            "    QString trimmed = text.trimmed();\n"
            "static QString lowerWords(const QString& w) {\n"  # 3
            "QString titleOf(const Json& v) {\n",
            encoding="utf-8",
        )
        kit = pathlib.Path(root, "app", "kit")
        kit.mkdir(parents=True)
        kit.joinpath("web_kit.cpp").write_text("QString valueText(const Json& v) {\n", encoding="utf-8")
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
            "service/src/modules/area/b.cpp:1",
            "service/src/modules/area/b.cpp:2",
            "service/src/modules/area/b.cpp:4",
            "service/src/access/step.cpp:1",
            "app/screens/area/s.cpp:1",
            "app/screens/area/s.cpp:3",
        ]
        if places != expected:
            print(f"self-test: found {places}, expected {expected}")
            return 1
    return 0


def self_test_instant_slices():
    # Instants cut to ten characters, directly or through a name given one a few lines above;
    # plain dates and far-away names pass.
    import tempfile

    with tempfile.TemporaryDirectory() as root:
        area = pathlib.Path(root, "service", "src", "modules", "area")
        area.mkdir(parents=True)
        area.joinpath("days.cpp").write_text(
            'std::string a = text(pay, "receivedAt").substr(0, 10);\n'  # 1
            "std::string b = isoFromEpochMs(nowEpochMs()).substr(0, 10);\n"  # 2
            'std::string d = text(v, "visitDate");\n'
            "if (d.empty())\n"
            '    d = text(v, "createdAt");\n'
            "return d.substr(0, std::min<std::size_t>(10, d.size()));\n"  # 6
            'std::string e = text(c, "expiryDate").substr(0, 10);\n'
            'std::string f = born.substr(0, 10); // "createdAt" in a comment\n'
            'log("nowIso().substr(0, 10) in a text");\n'
            "std::string g = localDayOf(text(r, \"createdAt\"));\n"
            + "\n" * 12
            + "return d.substr(0, 10);\n",  # 23: d was given an instant long before
            encoding="utf-8",
        )
        places = [line.split(": ")[0] for line in check(root)]
        expected = [
            "service/src/modules/area/days.cpp:1",
            "service/src/modules/area/days.cpp:2",
            "service/src/modules/area/days.cpp:6",
        ]
        if places != expected:
            print(f"self-test (instants): found {places}, expected {expected}")
            return 1
    return 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--self-test"]:
        sys.exit(self_test() or self_test_instant_slices() or self_test_reads())
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
