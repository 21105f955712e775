#!/usr/bin/env python3
"""Fails on emoji, pictographic symbols or desktop theme icons in app/ sources.

Every icon comes from the program's icon font (kitIcon, kitPixmap): an emoji draws only where
a colour emoji font is installed and a theme icon only where the desktop has that theme, so
elsewhere the user sees a box or nothing. Plain arrows (← → ↑ ↓) are typography and pass.
"""
import pathlib
import re
import sys

MARKS = re.compile(
    "["
    "\u2194-\u21ff"  # arrows other than the four plain ones
    "\u2298"  # circled slash
    "\u2300-\u23ff"  # technical symbols (clocks, hourglasses)
    "\u25a0-\u25ff"  # geometric shapes (triangles, dots, circles)
    "\u2600-\u27bf"  # symbols and dingbats (warning, check marks, crosses, pencils)
    "\u2900-\u297f"  # supplemental arrows
    "\u2b00-\u2bff"  # symbols and arrows (stars, squares)
    "\ufe0f"  # emoji presentation selector
    "\U0001f000-\U0001faff"  # pictographs and emoji
    "]"
)
THEME = re.compile(r"QIcon::fromTheme\b")

# The training guide reads emoji out of stored guide texts and maps them to icon names: its table
# between these two comments is data, not something drawn.
TABLE_FILES = {"app/kit/training_guide_view.cpp"}
TABLE_BEGIN = "emoji-table-begin"
TABLE_END = "emoji-table-end"

ALLOW_FILE = pathlib.Path(__file__).with_name("emoji_icons_allow.txt")


def allowed_places(allow_file):
    allowed = set()
    if allow_file is None or not allow_file.exists():
        return allowed
    for raw in allow_file.read_text(encoding="utf-8").splitlines():
        if not raw.strip() or raw.lstrip().startswith("#"):
            continue
        path, _, text = raw.partition(" | ")
        allowed.add((path.strip(), text.strip()))
    return allowed


def main(root, allow_file=ALLOW_FILE):
    root = pathlib.Path(root)
    allowed = allowed_places(allow_file)
    used = set()
    found = []
    for path in sorted(root.joinpath("app").rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        rel = path.relative_to(root).as_posix()
        in_table = False
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if rel in TABLE_FILES and TABLE_BEGIN in line:
                in_table = True
            if rel in TABLE_FILES and TABLE_END in line:
                in_table = False
            if in_table:
                continue
            mark = MARKS.search(line)
            theme = THEME.search(line)
            if not mark and not theme:
                continue
            # An entry names the file and the text on the line that holds the mark.
            keys = [(path_, text) for path_, text in allowed if path_ == rel and text in line]
            rest = line
            for _, text in keys:
                rest = rest.replace(text, "")
            used.update(keys)
            mark = MARKS.search(rest)
            theme = THEME.search(rest)
            if not mark and not theme:
                continue
            if theme:
                found.append(f"{rel}:{number}: QIcon::fromTheme; use kitIcon (kit/icons.h)")
            if mark:
                found.append(
                    f"{rel}:{number}: '{mark.group(0)}' (U+{ord(mark.group(0)):04X}) drawn as an "
                    "icon; use kitIcon/kitPixmap or plain words"
                )
    for place in found:
        print(place)
    # A stale entry only warns: the pages it names may be mid-change in another branch of work.
    for path, text in sorted(allowed - used):
        print(f"{ALLOW_FILE.name}: no longer needed, remove: {path} | {text}")
    return 1 if found else 0


def self_test():
    # A small tree with one of each fault and one of each thing that passes.
    import contextlib
    import io
    import tempfile

    with tempfile.TemporaryDirectory() as root:
        kit = pathlib.Path(root, "app", "kit")
        kit.mkdir(parents=True)
        kit.joinpath("a.cpp").write_text(
            'auto* x = btn("Next \u2192", go);\n'  # a plain arrow: typography
            'auto* y = btn("\U0001F5D1", del);\n'  # a wastebasket
            "b->setIcon(QIcon::fromTheme(name));\n"
            'label->setText("\u26a0 Allergies");\n',
            encoding="utf-8",
        )
        kit.joinpath("training_guide_view.cpp").write_text(
            "// emoji-table-begin\n{\"\U0001F48A\", \"medication\"},\n// emoji-table-end\n"
            'text("\u2605 Example");\n',
            encoding="utf-8",
        )
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            rc = main(root, None)
        places = [line.split(": ")[0] for line in out.getvalue().splitlines()]
        expected = [
            "app/kit/a.cpp:2",
            "app/kit/a.cpp:3",
            "app/kit/a.cpp:4",
            "app/kit/training_guide_view.cpp:4",
        ]
        if rc != 1 or places != expected:
            print(f"self-test: rc {rc}, found {places}, expected {expected}")
            return 1
    return 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--self-test"]:
        sys.exit(self_test())
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
