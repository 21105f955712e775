#!/usr/bin/env python3
"""Fails when the service's modules stop depending one way, or the service reaches into the app.

The modules under service/src/modules/ stand in layers (docs/architecture.md draws them): a
module includes only modules of the layers below its own. A lower module that needs something
of a higher one offers a hook that the higher one sets at start (invoices::onInvoiceMade,
visits::setEmbeddedView, staffing::set, partners::setPlatformHospitals); it never includes it.
The service's own files include only the service's headers and those of common/, never the
application's. This names the file, the line and the include.
"""
import pathlib
import re
import sys

# Lowest first. A module of one layer may include the modules of any layer before it.
LAYERS = [
    ["fixtures", "operations"],
    ["patients"],
    ["alerts", "billing"],
    ["account", "theatre", "visits"],
    ["diagnostics", "kit", "pharmacy", "reports"],
    ["configuration", "staff"],
    ["compliance", "specialty", "staff_tools"],
    ["finance", "partners"],
    ["inpatient", "network", "online", "platform_admin"],
    ["marketplace"],
    ["shell"],
]
LAYER = {module: n for n, layer in enumerate(LAYERS) for module in layer}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def check(root):
    root = pathlib.Path(root)
    found = []
    service = root.joinpath("service")
    modules = service.joinpath("src", "modules")
    shared = [service.joinpath("src"), root.joinpath("common")]
    for area in sorted(p.name for p in modules.iterdir() if p.is_dir()):
        if area not in LAYER:
            found.append(f"service/src/modules/{area}: not in the modules' layers; add it")
    for path in sorted(service.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        rel = path.relative_to(root).as_posix()
        parts = path.relative_to(service).parts
        mine = parts[2] if parts[:2] == ("src", "modules") and len(parts) > 3 else None
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            include = INCLUDE.match(line)
            if not include:
                continue
            name = include.group(1)
            if not any(base.joinpath(name).is_file() for base in [path.parent] + shared):
                found.append(f"{rel}:{number}: includes {name}, which is not the service's nor common/'s")
                continue
            target = name.split("/")
            if mine is None or len(target) < 3 or target[0] != "modules" or target[1] == mine:
                continue
            theirs = target[1]
            if theirs in LAYER and mine in LAYER and LAYER[theirs] >= LAYER[mine]:
                found.append(
                    f"{rel}:{number}: {mine} includes {name} of {theirs}, which is not below it; "
                    f"offer a hook in {mine} that {theirs} sets, or move the shared piece down"
                )
    return found


def main(root):
    found = check(root)
    for place in found:
        print(place)
    return 1 if found else 0


def self_test():
    # A small tree with one of each fault and one of each thing that passes.
    import tempfile

    with tempfile.TemporaryDirectory() as root:
        src = pathlib.Path(root, "service", "src")
        for area in ("patients", "billing", "visits", "kit", "newcomer"):
            src.joinpath("modules", area).mkdir(parents=True)
        src.joinpath("core").mkdir()
        src.joinpath("core", "core.h").write_text("", encoding="utf-8")
        pathlib.Path(root, "common").mkdir()
        pathlib.Path(root, "common", "json_decode.h").write_text("", encoding="utf-8")
        for area, name in (("patients", "patients_common.h"), ("billing", "invoice_store.h"),
                           ("visits", "visits_common.h"), ("kit", "kit_documents.h")):
            src.joinpath("modules", area, name).write_text("", encoding="utf-8")
        src.joinpath("modules", "billing", "invoice_store.cpp").write_text(
            '#include "modules/billing/invoice_store.h"\n'  # its own
            '#include "core/core.h"\n'
            '#include "json_decode.h"\n'  # common/
            '#include "modules/patients/patients_common.h"\n'  # below
            '#include "modules/visits/visits_common.h"\n'  # 5: above
            '#include "api/api_base.h"\n'  # 6: the application's
            "#include <string>\n",
            encoding="utf-8",
        )
        src.joinpath("modules", "visits", "visits_module.cpp").write_text(
            '#include "modules/kit/kit_documents.h"\n'  # 1: the layer above
            '#include "modules/billing/invoice_store.h"\n',
            encoding="utf-8",
        )
        src.joinpath("modules", "visits", "v.cpp").write_text(
            '#include "modules/visits/visits_common.h"\n', encoding="utf-8"
        )
        places = [line.split(": ")[0] for line in check(root)]
        expected = [
            "service/src/modules/newcomer",
            "service/src/modules/billing/invoice_store.cpp:5",
            "service/src/modules/billing/invoice_store.cpp:6",
            "service/src/modules/visits/visits_module.cpp:1",
        ]
        if places != expected:
            print(f"self-test: found {places}, expected {expected}")
            return 1
    return 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--self-test"]:
        sys.exit(self_test())
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
